// What the editor services ask of the concrete tree and of the text around a cursor.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norlith/tree.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::language {

using norlith::tree::Node;

/// The named nodes that hold `offset` or end at it, from the root down.
std::vector<Node> path_to(Node root, std::size_t offset);

/// The first top-level item whose `name` field is `name`.
std::optional<Node> declaration(Node root, std::string_view name);

/// The first item of that name, or null.
const ast::Item* item_named(const ast::Document& document, std::string_view name);

/// A qualified name joined with dots; the text of any other node.
std::string dotted(Node node);

/// The first line of a node, without white space at its end.
std::string head(Node node);

/// The `std` of `std::sq` or `std::{sq, spr`, for a cursor in the last word.
std::optional<std::string_view> namespace_before(std::string_view text, std::size_t offset);

}  // namespace sorvel::language
