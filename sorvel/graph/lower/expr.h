// The dispatch over the forms of an expression, and those forms that need no file of their own.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;
struct MemberRows;

class Expressions {
 public:
  Expressions(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId lower_expr(const ast::Expr& expr, const Scope& scope, Line line);

 private:
  /// The name by which a guard that a mark abbreviates reads the marked operand: none that a
  /// document can write, and one for each depth, so that a guard within a guard shadows nothing.
  const ast::ExprPointer& guard_stand_in();
  /// The guard that a mark abbreviates, and those that marks within its operand abbreviate.
  NodeId lower_guards(scope::Guard outermost, const ast::ExprPointer& stand_in, const Scope& scope,
                      Line line);
  NodeId lower_name(std::string_view name, const Scope& scope, Line line);
  /// A chain `a + b + c …` of `Binary`, `Join`, `But` and `Index` links, and of runs of `with`
  /// between them, lowered along its spine by a loop.
  NodeId lower_chain(const ast::Expr& outermost, const Scope& scope, Line line);
  /// The chain that `outermost` ends, lowered but for that last link.
  NodeId lower_spine(const ast::Expr& outermost, const Scope& scope, Line line);
  /// The right operand of a link of `a ^ b ^ c …`, which nests to the right: the links that it
  /// continues are lowered along that spine by a loop, each as `lower` lowers an operand, its
  /// first operand before the rest of the chain.
  NodeId power_operand(const ast::Expr& right, const Scope& scope, Line line);
  /// One link of a chain, over its first operand, already lowered.
  NodeId lower_link(const ast::Expr& link, NodeId left, const Scope& scope, Line line);
  /// `base but override`, over its base, already lowered.
  NodeId lower_but(const ast::Expr::But& but, NodeId base, const Scope& scope, Line line);
  NodeId lower_conditional(const ast::Expr::Conditional& choice, const Scope& scope, Line line);
  /// None after a name that appears twice; `what` says what must be distinct.
  std::optional<Op::Map> lower_named(std::span<const ast::NamedExpr> entries, std::string_view what,
                                     const Scope& scope, Line line);
  NodeId lower_product(const ast::Expr::Product& product, const Scope& scope, Line line);
  NodeId lower_map(const ast::Expr::Map& map, const Scope& scope, Line line);
  NodeId lower_map_items(const ast::Expr::MapItems& map, const Scope& scope, Line line);
  /// `target[i, ..]`, over its target, already lowered.
  NodeId lower_index(const ast::Expr::Index& index, NodeId base, const Scope& scope, Line line);
  NodeId lower_member_rows(const MemberRows& read, const Scope& scope, Line line);
  NodeId lower_described(const ast::Expr::Described& described, const Scope& scope, Line line);

  Lowerer& lowerer_;
  Context& context_;
  std::deque<ast::ExprPointer> stand_ins_;  ///< By depth, each in place while it is read.
};

}  // namespace sorvel::graph::lower
