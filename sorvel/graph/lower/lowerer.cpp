#include "sorvel/graph/lower/lowerer.h"

#include "base/scope.h"

namespace sorvel::graph::lower {

NodeId Lowerer::lower(const ast::Expr& expr, const Scope& scope, Line line) {
  return lower_as(expr, expr, scope, line);
}

NodeId Lowerer::lower_as(const ast::Expr& expr, const ast::Expr& written, const Scope& scope,
                         Line line) {
  bool in_body = expander.expanding();
  base::ScopedValue around(context.quoting, context.quote(written, line, in_body));
  NodeId node = expressions.lower_expr(expr, scope, line);
  // The library's functions name their own parameters, which are no words of the user's.
  bool own_words = !(in_body && context.in_library());
  return context.note_line(node, line, own_words ? &written : nullptr);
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
