#include "sorvel/language/position.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"

namespace sorvel::language {
namespace {

namespace utf8 = base::utf8;

std::uint32_t utf16_units(char32_t code) { return code > 0xFFFF ? 2 : 1; }

}  // namespace

Position Positions::position(std::size_t offset) {
  offset = utf8::floor_boundary(text_, offset);
  std::size_t line = lines_.line_of(offset);
  if (line - 1 != last_.line || offset < last_offset_) {
    last_ = {static_cast<std::uint32_t>(line - 1), 0};
    last_offset_ = lines_.start_of(line);
  }
  for (char32_t code : utf8::Chars(text_.substr(last_offset_, offset - last_offset_))) {
    last_.column += utf16_units(code);
  }
  last_offset_ = offset;
  return last_;
}

std::size_t Positions::offset(Position position) const {
  if (position.line >= lines_.line_count()) return text_.size();
  std::size_t at = lines_.start_of(position.line + 1);
  for (std::size_t column = 0;
       column < position.column && at < text_.size() && text_[at] != '\n';) {
    utf8::Char character = utf8::decode(text_, at);
    column += utf16_units(character.code);
    at += character.bytes;
  }
  return at;
}

Range Positions::line_range(std::size_t line) const {
  if (line == 0 || line > lines_.line_count()) return {text_.size(), text_.size()};
  std::size_t first = lines_.start_of(line);
  std::size_t next = line < lines_.line_count() ? lines_.start_of(line + 1) : text_.size();
  std::string_view content = text_.substr(first, next - first);

  std::size_t start = next - base::trim_start(content).size();
  while (content.ends_with('\n') || content.ends_with('\r')) content.remove_suffix(1);
  return {start, std::max(start, first + content.size())};
}

Range word_range(std::string_view text, std::size_t offset) {
  std::size_t start = utf8::floor_boundary(text, offset);
  std::size_t end = start;
  while (end < text.size()) {
    utf8::Char next = utf8::decode(text, end);
    if (end > start && next.code != '_' && !utf8::is_alphanumeric(next.code)) break;
    end += next.bytes;
  }
  return {start, end};
}

}  // namespace sorvel::language
