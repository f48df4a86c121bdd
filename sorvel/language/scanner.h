// Cuts any text, however malformed, into runs, without parsing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sorvel::highlight {

enum class RunKind : std::uint8_t { Comment, Str, Number, Word, Punct, Space };

/// In bytes.
struct Run {
  std::size_t at;
  std::size_t len;
  RunKind kind;
};

/// The runs in order. They cover the text, and a template's holes are scanned as source.
std::vector<Run> scan(std::string_view text);

bool starts_line(std::string_view text, std::span<const Run> runs, std::size_t index);

/// The kind of the run that a cursor at `offset` ends or stands in. Punctuation counts as `Space`,
/// except for a `::` that follows a word.
RunKind typing_at(std::string_view text, std::size_t offset);

}  // namespace sorvel::highlight
