// Reading the concrete tree by number: the node kinds and fields that the lowering asks for, and
// the ways it walks a node's children.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/small_vector.h"
#include "norlith/parse.h"

namespace sorvel::parser {

using norlith::tree::Node;

// The compiled grammar numbers these by their positions, and all other names after them.
// clang-format off
inline constexpr std::string_view kind_names[] = {
    "ERROR", "absent_expression", "agent", "binary_expression", "binding", "body", "boolean",
    "but_expression", "call_expression", "chunk", "clause", "comment", "component_expression",
    "computed_key", "conditional_expression", "config_expression", "constructor_pattern",
    "doc_declaration", "each_expression", "else_arm", "escape", "fiber_declaration", "fiber_type",
    "fold_expression", "for_expression", "function_definition", "identifier", "index_expression",
    "list", "local", "map", "map_pattern", "map_walk", "match_expression", "module_definition",
    "named_pattern", "none", "number", "parenthesized_expression", "pattern_binding",
    "payload_expression", "port_declaration", "product", "qualified_identifier", "range_expression",
    "raw_chunk", "selector", "signed_number", "site", "site_pattern", "source_file", "state_local", "string",
    "substitution", "tap_expression", "template_string", "triple_string", "unary_expression",
    "use_declaration", "with_expression", "write",
};
inline constexpr std::string_view field_names[] = {
    "accumulator", "alias", "alternative", "arguments", "binder", "binders", "body", "collection",
    "component", "condition", "config", "consequence", "control", "default", "described", "driver",
    "element", "end", "expr", "function", "guard", "head", "holes", "imports", "index", "key",
    "keyword", "kind", "left", "mark", "module", "name", "namespace", "operand", "operator",
    "override", "param", "parameters", "path", "pattern", "period", "primes", "right", "scrutinee",
    "seed", "space", "spec", "start", "target", "text", "type", "value", "variant", "variants",
};
// clang-format on

/// A plain integer, so that a `switch` takes cases such as `"number"_kind`.
using Kind = std::uint16_t;
using Field = norlith::tree::FieldId;

/// A name that is not listed does not compile.
consteval std::uint16_t position(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<std::uint16_t>(i);
  }
  std::unreachable();
}

consteval Kind operator""_kind(const char* name, std::size_t) { return position(kind_names, name); }

consteval Field operator""_field(const char* name, std::size_t) {
  return Field{position(field_names, name)};
}

/// Parses all of `text` as the definition `start` of the language's grammar.
norlith::parse::Parse parse_as(std::string_view start, std::string_view text);

inline Kind kind_of(Node node) { return static_cast<Kind>(node.kind_id()); }

/// The child that the grammar always puts under `field`.
Node required(Node node, Field field);

/// Whether `node` is named and no comment.
inline bool is_item(Node node) { return node.named() && kind_of(node) != "comment"_kind; }

using Nodes = base::SmallVector<Node, 4>;

/// Every child that is an item.
Nodes items_of(Node node);

/// The items under `field`.
Nodes items_under(Node node, Field field);

/// The items that stand under no field.
Nodes unlabelled_items(Node node);

/// The first item of a node that the grammar never leaves without one, as `invariant` says.
Node first_item(Node node, std::string_view invariant);

/// Stops the process on a node that cannot stand where `wanted` (such as "a pattern") does.
[[noreturn]] void unexpected_node(std::string_view wanted, Node node);

/// The names met so far in one bracket. The views must outlive the set.
class NameSet {
 public:
  bool contains(std::string_view name) const;

  /// False when the name is already there.
  bool insert(std::string_view name);

 private:
  /// Nearly every bracket is short enough to search without hashing or allocating.
  static constexpr std::size_t few = 8;
  base::SmallVector<std::string_view, few> first_;
  std::unordered_set<std::string_view> rest_;
};

}  // namespace sorvel::parser
