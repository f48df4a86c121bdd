#include "sorvel/language/names.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/language/analysis.h"
#include "sorvel/syntax/concrete.h"

namespace sorvel::language {
namespace {

Range range_of(Node node) { return {node.start(), node.end()}; }

std::optional<std::string> field_text(Node node, std::string_view field) {
  std::optional<Node> child = node.child(field);
  return child ? std::optional(std::string(child->text())) : std::nullopt;
}

std::string use_name(Node use) {
  for (std::string_view field : {"alias", "path", "namespace"}) {
    if (auto text = field_text(use, field)) return *text;
  }
  return "";
}

std::optional<Symbol> outline_entry(Node item) {
  std::string name = field_text(item, "name").value_or("");
  auto entry = [&](std::string shown, std::optional<std::string> detail, SymbolKind kind) {
    return Symbol{std::move(shown), std::move(detail), range_of(item),
                  range_of(item.child("name").value_or(item)), kind};
  };

  if (item.is("agent")) return entry(head(item), std::nullopt, SymbolKind::Agent);
  if (item.is("binding")) return entry(name, std::nullopt, SymbolKind::Binding);
  if (item.is("use_declaration")) return entry(use_name(item), head(item), SymbolKind::Use);
  if (item.is("fiber_declaration")) return entry(name, "fiber", SymbolKind::Fiber);
  if (item.is("function_definition")) {
    return entry(name, field_text(item, "parameters"), SymbolKind::Function);
  }
  if (item.is("port_declaration")) {
    std::string word = field_text(item, "kind").value_or("port");
    return entry(name, word, word == "state" ? SymbolKind::StatePort : SymbolKind::Port);
  }
  return std::nullopt;
}

bool is_name_byte(char byte) {
  return byte == '_' || base::utf8::is_ascii_letter(byte) || base::utf8::is_ascii_digit(byte);
}

template <class Test>
std::string_view without_trailing(std::string_view text, Test test) {
  while (!text.empty() && test(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<Node> path_to(Node root, std::size_t offset) {
  auto holds = [&](Node node) {
    return node.named() && node.start() <= offset && offset <= node.end();
  };
  std::vector<Node> path;
  if (holds(root)) path.push_back(root);
  while (!path.empty()) {
    norlith::tree::Children children = path.back().children();
    auto child = std::find_if(children.begin(), children.end(), holds);
    if (child == children.end()) break;
    path.push_back(*child);
  }
  return path;
}

std::optional<Node> declaration(Node root, std::string_view name) {
  for (Node item : parser::top_items(root)) {
    if (field_text(item, "name") == name) return item;
  }
  return std::nullopt;
}

const ast::Item* item_named(const ast::Document& document, std::string_view name) {
  auto found = std::ranges::find(document.items, name, &ast::Item::name);
  return found == document.items.end() ? nullptr : &*found;
}

std::string dotted(Node node) {
  if (!node.is("qualified_identifier")) return std::string(node.text());
  return base::join(parser::items(node), ".", [](Node part) { return part.text(); });
}

std::string head(Node node) {
  return std::string(base::trim_end(node.text().substr(0, node.text().find('\n'))));
}

std::optional<std::string_view> namespace_before(std::string_view text, std::size_t offset) {
  std::string_view before = without_trailing(text.substr(0, offset), is_name_byte);
  std::string_view outside = without_trailing(
      before, [](char byte) { return is_name_byte(byte) || byte == ' ' || byte == ','; });
  if (outside.ends_with('{')) before = outside.substr(0, outside.size() - 1);
  if (!before.ends_with("::")) return std::nullopt;
  before.remove_suffix(2);

  std::string_view rest = without_trailing(before, is_name_byte);
  std::string_view name = before.substr(rest.size());
  if (name.empty() || base::utf8::is_ascii_digit(name.front()) || rest.ends_with(':')) {
    return std::nullopt;
  }
  return name;
}

std::optional<Located> Analysis::name_at(std::size_t offset) const {
  std::vector<Node> path = path_to(parse.tree, offset);
  auto deepest = [&](std::string_view kind) {
    return std::find_if(path.rbegin(), path.rend(), [&](Node node) { return node.is(kind); });
  };
  auto identifier = deepest("identifier");
  if (identifier == path.rend()) return std::nullopt;
  auto qualified = deepest("qualified_identifier");
  Node name = qualified == path.rend() ? *identifier : *qualified;
  return Located{dotted(name), range_of(name)};
}

std::optional<Range> Analysis::definition(std::size_t offset) const {
  std::optional<Located> name = name_at(offset);
  std::optional<Node> item = name ? declaration(parse.tree, name->text) : std::nullopt;
  if (!item) return std::nullopt;
  return range_of(*item->child("name"));
}

const graph::Symbol* Analysis::binding_at(std::size_t offset) const {
  std::optional<Located> name = name_at(offset);
  if (!name || !declaration(parse.tree, name->text)) return nullptr;
  auto found = std::ranges::find(symbols, name->text, &graph::Symbol::name);
  return found == symbols.end() ? nullptr : &*found;
}

std::vector<Symbol> Analysis::outline() const {
  std::vector<Symbol> entries;
  for (Node item : parser::top_items(parse.tree)) {
    std::optional<Symbol> entry = outline_entry(item);
    if (entry && !entry->name.empty()) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace sorvel::language
