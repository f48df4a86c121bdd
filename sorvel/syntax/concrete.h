// The two halves of `parse_document`, for an editor that wants the concrete tree of a text as well
// as its document.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "norlith/parse.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::parser {

/// The concrete tree of a whole document, with the parser's own diagnostics.
norlith::parse::Parse parse_source(std::string_view text);

/// The tree that `parse_source` made of `text` in an earlier run, from its edges, the root last,
/// and the names of the grammar that it was made with.
norlith::parse::Parse stored_parse(std::string_view text,
                                   std::span<const norlith::tree::Edge> edges,
                                   std::shared_ptr<const norlith::tree::Names> names);

/// The document of a tree from `parse_source`.
ast::Document lower_document(const norlith::parse::Parse& parse);

/// The item and `ERROR` nodes under a document's root, without comments. They lie one level further
/// down when the text ends in a comment with no line feed, so never read the root's children.
std::vector<norlith::tree::Node> top_items(norlith::tree::Node root);

/// The named children of `node` that are not comments.
std::vector<norlith::tree::Node> items(norlith::tree::Node node);

}  // namespace sorvel::parser
