// Fiber declarations, and the fibers that written types name. A declared fiber is known by its bare
// name to every document that is declared after it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// A refusal of a written type that holds these words is about a name that is no fiber at all.
inline constexpr std::string_view not_a_fiber_type = "is not a fiber type";

class Fibers {
 public:
  Fibers(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  void declare_fibers(DocumentIndex doc);
  /// Tells the graph of the widths of generic fibers that were first asked for during lowering.
  void install_widths();
  /// The product, sum or affine fiber of this name, or null.
  const value::Elem* declared_fiber(std::string_view name) const;
  /// The fiber that a written type names.
  Result<value::Elem> resolve_type(const ast::TypeAst& type);

 private:
  Result<> declare_fiber(const std::string& name, const ast::ItemKind::Fiber& written);
  Result<value::Elem> instantiate(const std::string& name, const GenericDecl& decl,
                                  std::optional<std::size_t> width);
  Result<std::vector<value::Field>> resolve_members(std::span<const ast::TypeMember> members,
                                                    std::string_view noun);
  Result<value::Elem> resolve_named(const ast::TypeAst::Named& type);
  Result<value::Elem> resolve_vector(const ast::TypeAst::Named& type);
  Result<value::Elem> resolve_generic(const Generic& generic, const ast::TypeAst::Named& type);
  Result<value::Elem> generic_width(const Generic& generic, std::size_t width);

  Lowerer& lowerer_;
  Context& context_;
  /// The fiber whose declaration is being resolved, if any.
  std::optional<std::string_view> declaring_;
  /// By name and width, the instances of generics that the graph does not hold yet.
  std::map<std::pair<std::string, std::size_t>, value::Elem> pending_widths_;
};

}  // namespace sorvel::graph::lower
