// The dispatch over the forms of an expression, and those forms that need no file of their own.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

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
  /// What a link of a chain that nests through its last operand lowers before that operand: the
  /// first operand of `a ^ …`; the test and the consequence of `if … else …`, and the name that
  /// the alternative sees as present where the test is one for `none`.
  struct Opened {
    std::optional<NodeId> first;
    std::optional<NodeId> second;
    std::optional<std::pair<std::string_view, NodeId>> bound;
  };
  /// `outermost`, opened, with the links that its last operand continues: `a ^ b ^ c …`, `- - x`,
  /// `0 of 1 of v` or `if … else if …`, whose spine is as long as a line. They are lowered along
  /// it by a loop, each inner link as `lower` lowers an operand: its parts before the last operand
  /// first, then the rest of the chain, then the link over them.
  NodeId lower_right_chain(const ast::Expr& outermost, Opened opened, const Scope& scope,
                           Line line);
  /// The parts of a choice before its alternative; nothing for a sign, a negation or a read.
  Opened open_link(const ast::Expr& link, const Scope& scope, Line line);
  NodeId close_link(const ast::Expr& link, const Opened& opened, NodeId last);
  /// One link of a chain, over its first operand, already lowered.
  NodeId lower_link(const ast::Expr& link, NodeId left, const Scope& scope, Line line);
  /// `base but override`, over its base, already lowered.
  NodeId lower_but(const ast::Expr::But& but, NodeId base, const Scope& scope, Line line);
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
