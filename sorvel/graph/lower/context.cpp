#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

void Context::diag(Line line, std::string_view message) {
  diags.push_back(current().source.diag(line, message));
}

NodeId Context::refuse(Line line, std::string_view message) {
  diag(line, message);
  return refused();
}

NodeId Context::note_line(NodeId node, Line line, const ast::Expr* written) {
  if (graph.at(node)) return node;
  std::optional<Line> used_at = current().source.used_at;
  At site = used_at ? At{current().label, *used_at, line} : At{.line = line};
  if (std::optional<std::string_view> text = written ? this->written(*written) : std::nullopt)
    site.written = std::string(*text);
  graph.note_at(node, std::move(site));
  return node;
}

std::optional<std::string_view> Context::written(const ast::Expr& expr) const {
  const ast::Written& texts = current().source.doc->written;
  auto text = texts.find(&expr);
  return text == texts.end() ? std::nullopt : std::optional<std::string_view>(text->second);
}

const ast::Item* Context::port_item(std::string_view name) const {
  const ast::Item* item = root().def(name);
  return item && scope::is_port(*item) ? item : nullptr;
}

}  // namespace sorvel::graph::lower
