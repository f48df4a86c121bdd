// Numbers, strings, tagged literals and Map literals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/parser/context.h"

namespace sorvel::parser {

struct Lower;

class LiteralReader {
 public:
  LiteralReader(Lower& lower, ReaderContext& context) : lower_(lower), context_(context) {}

  Lowered<ExprPointer> number(Node node);
  /// A `string` or a `triple_string`.
  Lowered<ExprPointer> string(Node node);
  Lowered<ExprPointer> template_(Node node);
  Lowered<ExprPointer> map_literal(Node node);

 private:
  Lowered<HoleFormat> hole_format(Node spec);
  Lowered<ExprPointer> map_key(Node key);
  Lowered<ForAst> map_walk(Node node);

  Lower& lower_;
  ReaderContext& context_;
};

/// The value of a `string` or a `triple_string` node.
std::string string_value(Node node);

/// A `number` node's text without its `_` separators.
std::string digits_of(Node number);

/// The value of a text of decimal digits alone, when it fits.
std::optional<std::uint64_t> whole_number(std::string_view digits);

}  // namespace sorvel::parser
