#include "sorvel/graph/lower/context.h"

#include "base/contains.h"

namespace sorvel::graph::lower {

void Context::diag(Line line, std::string_view message) {
  // The library's own code is no text of the user's: its fault stands on the user's call into it.
  if (in_library() && quoting) {
    std::string blamed = base::format("`{}`: {}", quoting->text, message);
    return place(quoting->doc, quoting->line, blamed);
  }
  place(doc, line, message);
}

void Context::place(DocumentIndex at, Line line, std::string_view message) {
  if (called && (called->doc != at || called->line != line)) {
    diags.push_back(docs[at].source.diag(line, base::format("{} ({})", message, called->words)));
  } else {
    diags.push_back(docs[at].source.diag(line, message));
  }
}

NodeId Context::refuse(Line line, std::string_view message) {
  diag(line, message);
  return refused();
}

NodeId Context::note_line(NodeId node, Line line, const ast::Expr* written) {
  if (graph.placed_in(node, binding)) return node;
  // A name read elsewhere blames no text of the reader's: the place that wrote the value does.
  if (graph.at(node) && written && written->as<ast::Expr::Identifier>()) return node;
  At at;
  if (in_library() && quoting) {
    at = docs[quoting->doc].source.site(quoting->line);
    at.written = std::string(quoting->text);
    at.in_library = true;
    if (quoting->in_body && called) at.called = called->words;
  } else {
    at = current().source.site(line);
    if (std::optional<std::string_view> text = written ? this->written(*written) : std::nullopt)
      at.written = std::string(*text);
    if (called) at.called = called->words;
  }
  at.binding = binding;
  graph.note_at(node, std::move(at));
  return node;
}

std::optional<std::string_view> Context::written(const ast::Expr& expr) const {
  return current().source.doc->written.find(expr);
}

std::optional<Quote> Context::quote(const ast::Expr& expr, Line line, bool in_body) const {
  if (in_library()) return quoting;
  std::optional<std::string_view> text = written(expr);
  return text ? Quote{doc, line, *text, in_body} : quoting;
}

bool Context::in_library() const { return base::contains(workspace.std_docs, doc); }

const ast::Item* Context::port_item(std::string_view name) const {
  const ast::Item* item = root().def(name);
  return item && scope::is_port(*item) ? item : nullptr;
}

}  // namespace sorvel::graph::lower
