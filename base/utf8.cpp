#include "base/utf8.h"

#include <utf8proc.h>

#include <algorithm>

namespace base::utf8 {
namespace {

utf8proc_category_t category(char32_t code) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(code));
}

bool is_malformed(Char character) { return character.code == replacement && character.bytes == 1; }

}  // namespace

namespace detail {

Char decode_multibyte(std::string_view text, std::size_t at) {
  utf8proc_int32_t code = 0;
  auto bytes = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                static_cast<utf8proc_ssize_t>(text.size() - at), &code);
  if (bytes <= 0) return {replacement, 1};
  return {static_cast<char32_t>(code), static_cast<std::size_t>(bytes)};
}

bool is_white_space(char32_t code) {
  auto of = category(code);
  return code == 0x85 || (of >= UTF8PROC_CATEGORY_ZS && of <= UTF8PROC_CATEGORY_ZP);
}

bool is_alphabetic(char32_t code) {
  auto of = category(code);
  return (of >= UTF8PROC_CATEGORY_LU && of <= UTF8PROC_CATEGORY_LO) || of == UTF8PROC_CATEGORY_NL;
}

bool is_numeric(char32_t code) {
  auto of = category(code);
  return of >= UTF8PROC_CATEGORY_ND && of <= UTF8PROC_CATEGORY_NO;
}

}  // namespace detail

bool is_invisible(char32_t code) {
  if (code == ' ') return false;
  return is_control(code) || is_white_space(code) || category(code) == UTF8PROC_CATEGORY_CF;
}

Char decode_before(std::string_view text, std::size_t end) {
  std::size_t start = floor_boundary(text, end - 1);
  Char character = decode(text, start);
  return start + character.bytes == end ? character : Char{replacement, 1};
}

void append(std::string& out, char32_t code) {
  utf8proc_uint8_t bytes[4];
  auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::size_t floor_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  std::size_t start = at;
  while (start > 0 && at - start < 3 && is_continuation(text[start])) --start;
  return start + decode(text, start).bytes > at ? start : at;
}

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    Char character = decode(text, at);
    if (is_malformed(character)) return false;
    at += character.bytes;
  }
  return true;
}

std::string make_valid(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (char32_t code : Chars(text)) append(valid, code);
  return valid;
}

std::size_t count(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); at += decode(text, at).bytes) ++characters;
  return characters;
}

std::string_view prefix(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (; characters > 0 && at < text.size(); --characters) at += decode(text, at).bytes;
  return text.substr(0, at);
}

std::size_t display_width(char32_t code) {
  return std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(code)));
}

std::size_t display_width(std::string_view text) {
  std::size_t columns = 0;
  for (char32_t code : Chars(text)) columns += display_width(code);
  return columns;
}

std::string to_lower(std::string_view text) {
  std::string lower;
  for (char32_t code : Chars(text)) {
    append(lower, utf8proc_tolower(static_cast<utf8proc_int32_t>(code)));
  }
  return lower;
}

}  // namespace base::utf8
