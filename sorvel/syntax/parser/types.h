// Written fiber types and annotations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/parser/context.h"

namespace sorvel::parser {

struct Lower;

class TypeReader {
 public:
  explicit TypeReader(ReaderContext& context) : context_(context) {}

  Lowered<ProtoAst> proto(Node node, std::string_view label);
  Lowered<std::optional<ProtoAst>> stated_fiber(Node node, std::string_view name);
  Lowered<TypeAst> type_ast(Node node);
  Lowered<Members> variants(Node node, std::string_view label);
  Lowered<Members> components(Node node, std::string_view label,
                              std::string_view example = "`(a: Real, b: Real)`");

 private:
  Lowered<Members> members(const Nodes& nodes, std::string_view label, std::string_view noun);

  ReaderContext& context_;
};

}  // namespace sorvel::parser
