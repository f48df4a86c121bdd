#include "sorvel/graph/lower/lowerer.h"

#include "base/scope.h"

namespace sorvel::graph::lower {

NodeId Lowerer::lower(const ast::Expr& expr, const Scope& scope, Line line) {
  return lower_as(expr, expr, scope, line);
}

NodeId Lowerer::lower_as(const ast::Expr& expr, const ast::Expr& written, const Scope& scope,
                         Line line) {
  Entered entered = enter(written, line);
  return leave(entered, expressions.lower_expr(expr, scope, line));
}

Lowerer::Entered Lowerer::enter(const ast::Expr& written, Line line) {
  bool in_body = expander.expanding();
  // The library's functions name their own parameters, which are no words of the user's.
  bool own_words = !(in_body && context.in_library());
  std::optional<Quote> quoting = context.quote(written, line, in_body);
  std::swap(quoting, context.quoting);
  return {&written, line, own_words, std::move(quoting)};
}

NodeId Lowerer::leave(const Entered& entered, NodeId node) {
  node = context.note_line(node, entered.line, entered.own_words ? entered.written : nullptr);
  context.quoting = entered.quoting;
  return node;
}

Nodes Lowerer::lower_each(Exprs exprs, const Scope& scope, Line line) {
  Nodes nodes;
  nodes.reserve(exprs.size());
  for (const ast::ExprPointer& expr : exprs) nodes.push_back(lower(*expr, scope, line));
  return nodes;
}

NodeId Lowerer::lower_in(DocumentIndex doc, const ast::Expr& expr, const Scope& scope, Line line) {
  base::ScopedValue author(context.doc, doc);
  return lower(expr, scope, line);
}

NodeId Lowerer::lower_body(const ast::Body& body, const Scope& scope, Line line) {
  return lower(*body.items.front(), locals.frame(body.locals, scope, line), line);
}

}  // namespace sorvel::graph::lower
