#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

void Context::diag(Line line, std::string_view message) {
  diags.push_back(current().source.diag(line, message));
}

NodeId Context::refuse(Line line, std::string_view message) {
  diag(line, message);
  return refused();
}

NodeId Context::note_line(NodeId node, Line line) {
  if (!graph.at(node)) {
    std::optional<Line> used_at = current().source.used_at;
    graph.note_at(node, used_at ? At{current().label, *used_at, line} : At{.line = line});
  }
  return node;
}

const ast::Item* Context::port_item(std::string_view name) const {
  const ast::Item* item = root().def(name);
  return item && scope::is_port(*item) ? item : nullptr;
}

}  // namespace sorvel::graph::lower
