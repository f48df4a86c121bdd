// How a top-level name becomes a node, and what is said of one that names nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/function_ref.h"
#include "sorvel/graph/lower/context.h"
#include "sorvel/graph/lower/suggest.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// A top-level name, and the document in which to look it up.
struct Target {
  DocumentIndex doc;
  std::string_view name;
};

class Resolver {
 public:
  Resolver(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// The node of a top-level name, which may be qualified, as the current document sees it.
  NodeId resolve_symbol(std::string_view name, Line line);
  bool binds_theme() const;
  /// Follows the aliases before the last dot of `name`.
  Result<Target> walk(DocumentIndex from, std::string_view name) const;
  std::optional<DocumentIndex> imported_at(DocumentIndex doc, std::string_view name) const;
  /// The first of `among` that defines `name`.
  std::optional<DocumentIndex> first_defining(std::span<const DocumentIndex> among,
                                              std::string_view name) const;
  /// Where `name` is defined: in `from` itself, or through one of its aliases or imports.
  std::optional<Target> find_definition(DocumentIndex from, std::string_view name) const;
  bool binds_value(std::string_view name, const Scope& scope) const;
  /// Why `name` is out of reach, when the current document is a module's body.
  std::optional<std::string> module_free(std::string_view name) const;
  /// How to import `name`, when a namespace binds it.
  std::optional<std::string> ns_redirect(std::string_view name) const;
  /// Where the definition of `name` failed to parse, when that is why the name has none.
  std::optional<std::string> unparsed(std::string_view name) const;
  std::string undefined_in(Target target) const;
  NodeId dot_redirect(std::string_view base, std::string_view member, Line line);

 private:
  NodeId resolve_in(DocumentIndex doc, std::string_view name, Line line);
  NodeId resolve_qualified(std::string_view name, Line line);
  NodeId resolve_builtin(std::string_view name, Line line);
  NodeId resolve_once(std::string_view name, base::FunctionRef<NodeId()> define);
  NodeId refuse_once(std::string_view name, Line line, std::string_view message);
  NodeId report_cycle(std::string_view name, Line line);
  /// A function or a fiber read as a value is refused on `read`, the line of the first read.
  NodeId lower_definition(const ast::Item& item, Line read);
  const workspace::Namespace* namespace_of(std::string_view name) const;
  /// The suggestion that ends a message about a misspelt `name`, or nothing.
  std::string did_you_mean(const scope::DocCtx& doc, std::string_view name) const;

  Lowerer& lowerer_;
  Context& context_;
  /// Built at the first misspelling in each document.
  mutable std::unordered_map<const scope::DocCtx*, NearNames> near_names_;
  /// Whether the name being resolved is read in another document than the one that defines it, so
  /// that the line of the read is no line of the definition's document.
  bool read_elsewhere_ = false;
};

}  // namespace sorvel::graph::lower
