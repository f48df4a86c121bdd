// Holds values to the types that are stated for them. What the text already shows is settled here,
// and the rest is left to an `Op::Hold` that checks the value when it is computed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sorvel/graph/lower/context.h"
#include "sorvel/graph/lower/expand.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// How a refusal names whatever states a fiber.
struct Holder {
  std::string subject;  ///< As in "`x`".
  std::string place;    ///< As in "line 3".

  /// A binding, a port or a local.
  static Holder named(std::string_view name, Line line);
};

class Holds {
 public:
  Holds(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// Lowers the initial value of a `port` or a `state`, and reads its stated type.
  PortSym lower_port(const ast::Item& port);
  void hold_guard(NodeId guard, Line line);
  void hold_period(NodeId period, Line line);
  /// Each file once, in the order in which they were met.
  const std::vector<LoadDecl>& loads() const { return loads_; }

  /// `node` as the stated type takes it; after a refusal, `node` itself. A port or a `state` local
  /// is held like any other value, and a write looks through the hold to what it writes.
  NodeId hold_node(const ast::ProtoAst& written, const Holder& holder, NodeId node, Line line);
  NodeId hold_param(Function function, const ast::ParamAst& param, NodeId node, Line line);
  /// Holds a named value to the type that it states, which for a `load` it must.
  NodeId hold_binding(std::string_view name, const std::optional<ast::ProtoAst>& written,
                      const ast::Expr& value, NodeId node, Line line);
  fit::ArgShape arg_shape(NodeId node) const;
  fit::ArgShape written_shape(const ast::Expr& expr) const;
  NodeId lower_load(Exprs arguments, Line line);

 private:
  NodeId hold_to(const fit::Proto& proto, const ast::ProtoAst& written, const Holder& holder,
                 NodeId node, Line line);
  bool is_compound_ctor(std::string_view name) const;
  /// Whether `node` reads a port whose own statement is `fit`, which holds whatever reaches the
  /// port already, so that a hold of the read would change nothing.
  bool states_alike(NodeId node, const fit::Fit& fit);
  /// Refuses a load's statement of a kind that no file gives, as a Str or a List.
  void hold_load(std::string_view name, const ast::ProtoAst& written, Line line);

  Lowerer& lowerer_;
  Context& context_;
  std::vector<LoadDecl> loads_;
  std::unordered_set<NodeId> reported_loads_;  ///< Those reported as stating no kind.
};

}  // namespace sorvel::graph::lower
