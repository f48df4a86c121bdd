// Byte offsets as editors count them: a line and a column in UTF-16 units, both from 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "norlith/tree.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::language {

/// In bytes.
using Range = ast::Span;

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool operator==(const Position&) const = default;
};

/// Converts within one text, which it borrows. Whatever lies past an end is clamped to it.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text), lines_(text) {}

  /// Offsets that ascend cost only the bytes between them.
  Position position(std::size_t offset);

  /// A column between the two units of one character gives the offset after it.
  std::size_t offset(Position position) const;

  /// The line numbered from 1, without its indentation and its line end.
  Range line_range(std::size_t line) const;

 private:
  std::string_view text_;
  norlith::tree::LineTable lines_;
  std::size_t last_offset_ = 0;
  Position last_;
};

/// The character at `offset`, with the letters, digits and underscores that follow it.
Range word_range(std::string_view text, std::size_t offset);

}  // namespace sorvel::language
