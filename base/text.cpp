#include "base/text.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/checked.h"
#include "base/utf8.h"

namespace base {
namespace {

/// `std::from_chars` takes a minus sign only.
std::string_view without_plus(std::string_view number) {
  return number.starts_with('+') && !number.starts_with("+-") ? number.substr(1) : number;
}

/// Takes the first of the `words` from the front of `text`, and gives it; empty after the last.
std::string_view first_word(std::string_view& text) {
  text = trim_start(text);
  std::size_t end = 0;
  while (end < text.size()) {
    utf8::Char next = utf8::decode(text, end);
    if (utf8::is_white_space(next.code)) break;
    end += next.bytes;
  }
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

std::string padding(std::string_view text, std::size_t width) {
  return std::string(saturating_sub(width, utf8::count(text)), ' ');
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    utf8::Char first = utf8::decode(text);
    if (!utf8::is_white_space(first.code)) break;
    text.remove_prefix(first.bytes);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    utf8::Char last = utf8::decode_before(text, text.size());
    if (!utf8::is_white_space(last.code)) break;
    text.remove_suffix(last.bytes);
  }
  return text;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t at; (at = text.find(separator)) != text.npos;) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> pieces = split(text, "\n");
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].ends_with('\r')) pieces[i].remove_suffix(1);
  }
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::string_view word; !(word = first_word(text)).empty();) found.push_back(word);
  return found;
}

bool has_word(std::string_view text, std::string_view word) {
  std::string_view rest = word;
  if (word.empty() || first_word(rest) != word) return false;
  // A word stands where white space or an end of the text lies on each side of it.
  for (std::size_t at = text.find(word); at != text.npos; at = text.find(word, at + 1)) {
    std::size_t end = at + word.size();
    bool starts = at == 0 || utf8::is_white_space(utf8::decode_before(text, at).code);
    bool ends = end == text.size() || utf8::is_white_space(utf8::decode(text, end).code);
    if (starts && ends) return true;
  }
  return false;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  return join(split(text, from), to);
}

std::string repeat(std::string_view text, std::size_t times) {
  std::string repeated;
  repeated.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string pad_end(std::string_view text, std::size_t width) {
  return std::string(text) + padding(text, width);
}

std::string pad_start(std::string_view text, std::size_t width) {
  return padding(text, width).append(text);
}

std::string counted(std::string_view count, std::string_view noun) {
  return std::string(count).append(" ").append(noun).append(count == "1" ? "" : "s");
}

std::string counted(std::size_t count, std::string_view noun) {
  return counted(std::to_string(count), noun);
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  text = without_plus(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_real(std::string_view text) {
  text = without_plus(text);
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  bool nan_with_payload = text.ends_with(')');
  if (error == std::errc::invalid_argument || end != text.data() + text.size() ||
      nan_with_payload) {
    return std::nullopt;
  }
  if (error == std::errc()) return value;

  // `from_chars` gives no value out of range, and `strtod` gives the one wanted.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(std::string(text).c_str(), nullptr, c_locale);
}

}  // namespace base
