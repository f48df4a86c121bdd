#include "sorvel/syntax/parser/nodes.h"

#include <algorithm>
#include <utility>

#include "base/result.h"
#include "sorvel/syntax/grammar.h"

namespace sorvel::parser {

norlith::parse::Parse parse_as(std::string_view start, std::string_view text) {
  static const auto& compiled =
      *new norlith::parse::CompiledGrammar(grammar::grammar(), kind_names, field_names);
  return norlith::parse::parse(compiled, text, start);
}

Node required(Node node, Field field) {
  if (std::optional<Node> found = node.child(field)) return *found;
  base::unreachable(base::format("the grammar states a `{}` on `{}`",
                                 field_names[std::to_underlying(field)], node.kind()));
}

Nodes items_of(Node node) {
  Nodes items;
  for (Node item : node.children()) {
    if (is_item(item)) items.push_back(item);
  }
  return items;
}

Nodes items_under(Node node, Field field) {
  Nodes items;
  for (Node item : node.children()) {
    if (item.field_id() == field && is_item(item)) items.push_back(item);
  }
  return items;
}

Nodes unlabelled_items(Node node) { return items_under(node, Field::None); }

Node first_item(Node node, std::string_view invariant) {
  for (Node item : node.children()) {
    if (is_item(item)) return item;
  }
  base::unreachable(invariant);
}

void unexpected_node(std::string_view wanted, Node node) {
  base::unreachable(base::format("{}, found `{}`", wanted, node.kind()));
}

bool NameSet::contains(std::string_view name) const {
  return std::find(first_.begin(), first_.end(), name) != first_.end() || rest_.contains(name);
}

bool NameSet::insert(std::string_view name) {
  if (contains(name)) return false;
  if (first_.size() < few) {
    first_.push_back(name);
  } else {
    rest_.insert(name);
  }
  return true;
}

}  // namespace sorvel::parser
