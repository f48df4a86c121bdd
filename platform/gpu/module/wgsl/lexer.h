// Cuts WGSL text into tokens.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform::gpu::wgsl {

/// Both count from 1.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

template <class... Args>
base::Failure fail_at(Position at, base::Template<Args...> text, const Args&... args) {
  return base::fail("line {}, column {}: {}", at.line, at.column, base::format(text, args...));
}

struct Token {
  enum class Kind : std::uint8_t { Word, Number, Symbol, End };

  Kind kind;
  std::string_view text;
  Position at;
};

/// The last token is an `End`. Symbols are as long as can be, so the parser splits the `>>` that
/// closes two template lists.
Result<std::vector<Token>> lex(std::string_view source);

}  // namespace platform::gpu::wgsl
