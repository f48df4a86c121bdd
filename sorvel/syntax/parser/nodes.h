// Reading the concrete tree by number: the node kinds and fields that the lowering asks for, and
// the ways it walks a node's children.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/small_vector.h"
#include "norlith/parse.h"

namespace sorvel::parser {

using norlith::tree::Node;

/// In the order of `kind_names`, by which the compiled grammar numbers them. A node may have a kind
/// that is not listed.
enum class Kind : std::uint16_t {
  Error,
  SourceFile,
  Comment,
  DocDeclaration,
  UseDeclaration,
  ModuleDefinition,
  PortDeclaration,
  FiberDeclaration,
  FiberType,
  Binding,
  PatternBinding,
  FunctionDefinition,
  Agent,
  Identifier,
  QualifiedIdentifier,
  Number,
  String,
  TripleString,
  Boolean,
  None,
  TemplateString,
  Chunk,
  RawChunk,
  Escape,
  Substitution,
  List,
  Site,
  Product,
  ParenthesizedExpression,
  Map,
  MapWalk,
  ComputedKey,
  Body,
  Clause,
  Local,
  StateLocal,
  Write,
  UnaryExpression,
  BinaryExpression,
  RangeExpression,
  ConditionalExpression,
  WithExpression,
  ButExpression,
  AbsentExpression,
  ConfigExpression,
  ComponentExpression,
  IndexExpression,
  PayloadExpression,
  Selector,
  CallExpression,
  MatchExpression,
  ElseArm,
  TapExpression,
  ForExpression,
  EachExpression,
  FoldExpression,
  SitePattern,
  ConstructorPattern,
  NamedPattern,
  MapPattern,
};

inline constexpr std::string_view kind_names[] = {"ERROR",
                                                  "source_file",
                                                  "comment",
                                                  "doc_declaration",
                                                  "use_declaration",
                                                  "module_definition",
                                                  "port_declaration",
                                                  "fiber_declaration",
                                                  "fiber_type",
                                                  "binding",
                                                  "pattern_binding",
                                                  "function_definition",
                                                  "agent",
                                                  "identifier",
                                                  "qualified_identifier",
                                                  "number",
                                                  "string",
                                                  "triple_string",
                                                  "boolean",
                                                  "none",
                                                  "template_string",
                                                  "chunk",
                                                  "raw_chunk",
                                                  "escape",
                                                  "substitution",
                                                  "list",
                                                  "site",
                                                  "product",
                                                  "parenthesized_expression",
                                                  "map",
                                                  "map_walk",
                                                  "computed_key",
                                                  "body",
                                                  "clause",
                                                  "local",
                                                  "state_local",
                                                  "write",
                                                  "unary_expression",
                                                  "binary_expression",
                                                  "range_expression",
                                                  "conditional_expression",
                                                  "with_expression",
                                                  "but_expression",
                                                  "absent_expression",
                                                  "config_expression",
                                                  "component_expression",
                                                  "index_expression",
                                                  "payload_expression",
                                                  "selector",
                                                  "call_expression",
                                                  "match_expression",
                                                  "else_arm",
                                                  "tap_expression",
                                                  "for_expression",
                                                  "each_expression",
                                                  "fold_expression",
                                                  "site_pattern",
                                                  "constructor_pattern",
                                                  "named_pattern",
                                                  "map_pattern"};

/// In the order of `field_names`.
enum class Field : std::uint16_t {
  Accumulator,
  Alias,
  Alternative,
  Arguments,
  Binder,
  Binders,
  Body,
  Collection,
  Component,
  Condition,
  Config,
  Consequence,
  Control,
  Default,
  Described,
  Driver,
  Element,
  End,
  Expr,
  Function,
  Guard,
  Head,
  Holes,
  Imports,
  Index,
  Key,
  Keyword,
  Kind,
  Left,
  Mark,
  Module,
  Name,
  Namespace,
  Operand,
  Operator,
  Override,
  Param,
  Parameters,
  Path,
  Pattern,
  Period,
  Primes,
  Right,
  Scrutinee,
  Seed,
  Space,
  Spec,
  Start,
  Target,
  Text,
  Type,
  Value,
  Variant,
  Variants,
};

inline constexpr std::string_view field_names[] = {
    "accumulator", "alias",     "alternative", "arguments", "binder",      "binders",  "body",
    "collection",  "component", "condition",   "config",    "consequence", "control",  "default",
    "described",   "driver",    "element",     "end",       "expr",        "function", "guard",
    "head",        "holes",     "imports",     "index",     "key",         "keyword",  "kind",
    "left",        "mark",      "module",      "name",      "namespace",   "operand",  "operator",
    "override",    "param",     "parameters",  "path",      "pattern",     "period",   "primes",
    "right",       "scrutinee", "seed",        "space",     "spec",        "start",    "target",
    "text",        "type",      "value",       "variant",   "variants"};

static_assert(std::size(kind_names) == static_cast<std::size_t>(Kind::MapPattern) + 1);
static_assert(std::size(field_names) == static_cast<std::size_t>(Field::Variants) + 1);

/// Parses all of `text` as the definition `start` of the language's grammar.
norlith::parse::Parse parse_as(std::string_view start, std::string_view text);

inline Kind kind_of(Node node) { return static_cast<Kind>(node.kind_id()); }

inline bool stands_under(Node node, Field field) {
  return static_cast<Field>(node.field_id()) == field;
}

inline std::optional<Node> child(Node node, Field field) {
  return node.child(static_cast<norlith::tree::FieldId>(field));
}

/// The child that the grammar always puts under `field`.
Node required(Node node, Field field);

/// Whether `node` is named and no comment.
inline bool is_item(Node node) { return node.named() && kind_of(node) != Kind::Comment; }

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
