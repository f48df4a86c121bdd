#include "sorvel/graph/lower/lowerer.h"

#include "base/scope.h"

namespace sorvel::graph::lower {

void Lowerer::diag(Line line, std::string_view message) {
  diags_.push_back(current().source.diag(line, message));
}

NodeId Lowerer::refuse(Line line, std::string_view message) {
  diag(line, message);
  return refused();
}

NodeId Lowerer::lower(const ast::Expr& expr, const Scope& scope, Line line) {
  return note_line(lower_expr(expr, scope, line), line);
}

NodeId Lowerer::note_line(NodeId node, Line line) {
  if (!graph_.at(node)) {
    std::optional<Line> used_at = current().source.used_at;
    graph_.note_at(node, used_at ? At{current().label, *used_at, line} : At{.line = line});
  }
  return node;
}

Lowerer::Nodes Lowerer::lower_each(Exprs exprs, const Scope& scope, Line line) {
  Nodes nodes;
  nodes.reserve(exprs.size());
  for (const ast::ExprPtr& expr : exprs) nodes.push_back(lower(*expr, scope, line));
  return nodes;
}

NodeId Lowerer::lower_in(DocIndex doc, const ast::Expr& expr, const Scope& scope, Line line) {
  base::ScopedValue author(doc_, doc);
  return lower(expr, scope, line);
}

NodeId Lowerer::lower_body(const ast::Body& body, const Scope& scope, Line line) {
  return lower(*body.items.front(), locals(body.locals, scope, line), line);
}

const ast::Item* Lowerer::port_item(std::string_view name) const {
  const ast::Item* item = root().def(name);
  return item && scope::is_port(*item) ? item : nullptr;
}

}  // namespace sorvel::graph::lower
