// A control is a gesture that writes ports. It lowers to an `Op::View` of its targets and values.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sorvel/graph/lower/call.h"
#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// `head : configs { locals, writes }`.
struct Control {
  std::string_view name;
  Configs configs;
  std::span<const ast::Local> locals;
  std::span<const ast::NamedExpr> writes;
  Line line;
};

class Controls {
 public:
  Controls(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId lower_tap(const ast::Expr::Tap& tap, const Scope& scope, Line line);
  NodeId lower_writes(const ast::Expr::Writes& brace, const Scope& scope, Line line);
  /// `hover { }` and `key("a") { }` parse as a call with an empty payload: a write brace that
  /// writes nothing. A key may; a gesture that hands its writes what it measured must write a port.
  bool is_empty_brace(const WrittenCall& call) const;
  NodeId lower_empty_brace(const WrittenCall& call);

 private:
  NodeId lower_gesture(const Control& control, const ast::Pattern* binder, const Scope& scope);
  NodeId lower_key(const Control& control, Exprs arguments, const Scope& scope);
  std::optional<std::vector<NamedNode>> control_config(const Control& control, const Scope& scope);
  /// Targets and values in turn; none when a target is no port.
  std::optional<Nodes> write_pairs(const Control& control, const Scope& scope);
  void check_write_shape(std::string_view control, const ast::NamedExpr& write, NodeId target,
                         Line line);
  /// Once for each target: a function's control that writes what a call gave it blames the call.
  void refuse_target(std::string_view control, std::string_view name, NodeId target, Line line);

  Lowerer& lowerer_;
  Context& context_;
  std::unordered_set<NodeId> refused_targets_;
};

}  // namespace sorvel::graph::lower
