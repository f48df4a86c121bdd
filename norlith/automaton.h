// A token pattern as a deterministic automaton, which finds the longest match in one pass.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "norlith/pattern.h"

namespace norlith::pattern {

/// Whether a `Ch`, `Any` or `Class` pattern matches the character.
bool admits(const Pat::Shape& shape, char32_t character);

class Automaton {
 public:
  static constexpr std::size_t no_match = std::string_view::npos;

  /// How a match can go on after it has read some run of certain ASCII bytes.
  struct Continuation {
    bool may_end = false;         ///< The run, or the empty one, can be a match.
    std::bitset<128> ascii = {};  ///< The ASCII bytes that can follow the run in a match.
  };

  explicit Automaton(const Pat& pattern);

  /// What can follow any run of the bytes in `run`, the empty run included, at the start of a
  /// match.
  Continuation after_run(const std::bitset<128>& run) const;

  /// The end of the longest match from `position`, or `no_match`.
  std::size_t longest(std::string_view text, std::size_t position) const {
    const std::uint32_t* table = table_.data();
    std::uint32_t row = start_;
    std::size_t end = table[row] ? position : no_match;
    while (position < text.size()) {
      auto byte = static_cast<unsigned char>(text[position]);
      std::uint32_t next;
      if (byte < ascii_columns_.size()) [[likely]] {
        next = table[row + ascii_columns_[byte]];
        ++position;
      } else {
        Wide wide = wide_at(text, position);
        next = table[row + wide.column];
        position += wide.length;
      }
      if (next == dead) break;
      row = next;
      if (table[row]) end = position;
    }
    return end;
  }

 private:
  static constexpr std::uint32_t dead = 0;

  /// A character beyond ASCII, which takes several bytes and one step.
  struct Wide {
    std::uint32_t column;
    std::uint32_t length;
  };

  Wide wide_at(std::string_view text, std::size_t position) const;

  /// The first character of each run that the pattern cannot tell apart, ascending.
  std::vector<char32_t> runs_;
  std::array<std::uint8_t, 128> ascii_columns_;
  /// A row for each state: whether it accepts, then for each run the next state's row offset.
  std::vector<std::uint32_t> table_;
  std::uint32_t start_;
};

}  // namespace norlith::pattern
