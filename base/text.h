// Cutting and joining of text, and the reading of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

/// These drop Unicode white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

/// The pieces between the occurrences of `separator`, which is not empty: at least one.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

/// The lines without their ends, "\n" or "\r\n". A final line end opens no further line.
std::vector<std::string_view> lines(std::string_view text);

/// The runs between white space.
std::vector<std::string_view> words(std::string_view text);

/// Whether `word` is one of the `words` of `text`.
bool has_word(std::string_view text, std::string_view word);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::string repeat(std::string_view text, std::size_t times);

/// `text` with spaces after it, or before it, up to `width` characters.
std::string pad_end(std::string_view text, std::size_t width);
std::string pad_start(std::string_view text, std::size_t width);

/// The text that `spell` gives for each item, with `separator` between them.
template <class Items, class Spell>
std::string join(const Items& items, std::string_view separator, Spell spell) {
  std::string joined;
  bool first = true;
  for (const auto& item : items) {
    if (!first) joined += separator;
    first = false;
    joined += spell(item);
  }
  return joined;
}

template <class Items>
std::string join(const Items& items, std::string_view separator) {
  return join(items, separator, [](std::string_view item) { return item; });
}

/// "1 site", "3 sites", "1 or 2 arguments": singular only when `count` is exactly "1".
std::string counted(std::string_view count, std::string_view noun);
std::string counted(std::size_t count, std::string_view noun);

/// A whole text as a decimal integer with an optional sign, when it fits.
std::optional<std::int64_t> parse_int(std::string_view text);

/// A whole text as a decimal number with an optional sign, or as `inf`, `infinity` or `nan` in any
/// case. A magnitude out of range gives infinity or zero.
std::optional<double> parse_real(std::string_view text);

/// Lets a hash table keyed by `std::string` be searched by a view, with `std::equal_to<>`.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>()(text);
  }
};

}  // namespace base
