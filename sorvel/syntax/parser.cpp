#include "sorvel/syntax/parser.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "sorvel/syntax/concrete.h"
#include "sorvel/syntax/parser/lower.h"
#include "sorvel/syntax/parser/sharpen.h"

namespace sorvel::parser {

using norlith::parse::Parse;
using norlith::tree::LineTable;

Parse parse_source(std::string_view text) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (!text.starts_with(byte_order_mark)) return parse_as("source_file", text);
  // The mark says how the file is encoded and is no part of its text. Blanks in its place keep
  // every offset where it was.
  std::string unmarked(text);
  unmarked.replace(0, byte_order_mark.size(), byte_order_mark.size(), ' ');
  return parse_as("source_file", unmarked);
}

Parse stored_parse(std::string_view text, std::span<const norlith::tree::Edge> edges,
                   std::shared_ptr<const norlith::tree::Names> names) {
  auto arena = std::make_shared<const norlith::tree::Arena>(
      std::string(text), std::vector(edges.begin(), edges.end()), std::move(names));
  return {norlith::tree::Node(*arena, arena->edges.back()), {}, arena};
}

Document lower_document(const Parse& parse) {
  LineTable lines(parse.source());
  return Lower(lines, 0).items.document(parse.tree, sharpen(parse, lines));
}

Document parse_document(std::string_view text) { return lower_document(parse_source(text)); }

Result<ExprPointer, Diag> parse_expr(std::string_view text) {
  Parse parse = parse_as("_expression", base::trim(text));
  LineTable lines(parse.source());
  if (!parse.diags.empty()) {
    const norlith::tree::Diag& first = parse.diags.front();
    return Refusal(Diag{std::nullopt, first.message, lines.line_of(first.offset), first.at_end});
  }
  Nodes found = items_of(parse.tree);
  if (found.empty()) return Refusal(Diag{std::nullopt, "expected an expression", 1, true});
  return Lower(lines, 1).expressions.expr(found.front());
}

std::vector<Node> items(Node node) {
  Nodes found = items_of(node);
  return {found.begin(), found.end()};
}

std::vector<Node> top_items(Node root) {
  std::vector<Node> found;
  for (Node node : items_of(root)) {
    if (kind_of(node) == "source_file"_kind) {
      for (Node nested : items_of(node)) found.push_back(nested);
    } else {
      found.push_back(node);
    }
  }
  return found;
}

}  // namespace sorvel::parser
