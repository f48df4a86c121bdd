// The walk over a document's lines, and the lowering of each kind of item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/parser/context.h"

namespace sorvel::parser {

struct Lower;

class ItemReader {
 public:
  ItemReader(Lower& lower, ReaderContext& context) : lower_(lower), context_(context) {}

  /// `diags` are the parse's own; the refusals of items join them.
  Document document(Node root, std::vector<Diag> diags);

 private:
  Lowered<void> declaration(Node node, Doc doc, Document& document);
  Lowered<UseAst> use_line(Node node);
  Lowered<ModuleAst> module_definition(Node node, Doc doc);
  Lowered<HoleAst> hole(Node node);
  Lowered<HoleParam> hole_parameter(Node node, std::string_view hole, std::string_view label);
  Lowered<AgentAst> agent(Node node, Doc doc);
  /// Appends the one item of `node`, or one for each name of its pattern.
  Lowered<void> append_items(Node node, Doc doc, std::vector<Item>& items);
  Lowered<Item> item(Node node);
  Lowered<ItemKind::Fiber> fiber(Node node, std::string_view name);
  Lowered<ItemKind::Function> function(Node node, std::string_view name);
  Lowered<ParamAst> parameter(Node node, std::string_view function);

  Lower& lower_;
  ReaderContext& context_;
};

}  // namespace sorvel::parser
