// UTF-8 and the Unicode properties of characters, independent of the locale. A malformed byte
// counts as one character, U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

struct Char {
  char32_t code;
  std::size_t bytes;
};

namespace detail {
Char decode_multibyte(std::string_view text, std::size_t at);
bool is_white_space(char32_t code);
bool is_alphabetic(char32_t code);
bool is_numeric(char32_t code);
}  // namespace detail

/// The character that starts at byte `at`, which lies inside `text`.
inline Char decode(std::string_view text, std::size_t at = 0) {
  auto lead = static_cast<unsigned char>(text[at]);
  return lead < 0x80 ? Char{lead, 1} : detail::decode_multibyte(text, at);
}

/// The character that ends just before byte `end`, which is above 0.
Char decode_before(std::string_view text, std::size_t end);

void append(std::string& out, char32_t code);

constexpr bool is_continuation(char byte) { return (byte & 0xC0) == 0x80; }

/// The greatest character boundary at or before `at`, and at most the text's end.
std::size_t floor_boundary(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

/// `text` with each malformed byte replaced by U+FFFD.
std::string make_valid(std::string_view text);

/// The number of characters.
std::size_t count(std::string_view text);

/// The first `characters` characters, or all of a shorter text.
std::string_view prefix(std::string_view text, std::size_t characters);

/// The terminal columns that a character or a text takes.
std::size_t display_width(char32_t code);
std::size_t display_width(std::string_view text);

std::string to_lower(std::string_view text);

constexpr bool is_ascii_digit(char32_t code) { return code >= '0' && code <= '9'; }
constexpr bool is_ascii_letter(char32_t code) {
  return (code | 0x20) >= 'a' && (code | 0x20) <= 'z';
}

/// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

/// Whether a character shows as nothing, or as a blank that a reader takes for a space: every
/// control, format character and white space but the space itself.
bool is_invisible(char32_t code);

inline bool is_white_space(char32_t code) {
  return code < 0x80 ? code == ' ' || (code >= '\t' && code <= '\r') : detail::is_white_space(code);
}

inline bool is_alphabetic(char32_t code) {
  return code < 0x80 ? is_ascii_letter(code) : detail::is_alphabetic(code);
}

inline bool is_numeric(char32_t code) {
  return code < 0x80 ? is_ascii_digit(code) : detail::is_numeric(code);
}

inline bool is_alphanumeric(char32_t code) { return is_alphabetic(code) || is_numeric(code); }

/// The characters of a text, for a range-based `for`.
class Chars {
 public:
  explicit Chars(std::string_view text) : rest_(text) {}

  Chars begin() const { return *this; }
  std::nullptr_t end() const { return nullptr; }
  char32_t operator*() const { return decode(rest_).code; }
  void operator++() { rest_.remove_prefix(decode(rest_).bytes); }
  bool operator==(std::nullptr_t) const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace base::utf8
