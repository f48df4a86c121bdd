#include "sorvel-eval/plan/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::plan {
namespace {

constexpr std::string_view escape_letters = "\"/\\bfnrt";
constexpr std::string_view escaped_characters = "\"/\\\b\f\n\r\t";

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

/// A place in the text, and what reads the marks and words at it.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::size_t at() const { return at_; }
  void move_to(std::size_t at) { at_ = at; }
  bool at_end() const { return at_ == text_.size(); }
  std::string_view rest() const { return text_.substr(at_); }
  char take_byte() { return text_[at_++]; }
  void skip(std::size_t bytes) { at_ += bytes; }
  void skip_space() { at_ = std::min(text_.find_first_not_of(" \t\n\r", at_), text_.size()); }

  bool take_word(std::string_view word) {
    if (!rest().starts_with(word)) return false;
    at_ += word.size();
    return true;
  }

  /// Skips white space, whether or not `mark` follows it.
  bool take(char mark) {
    skip_space();
    return take_word({&mark, 1});
  }

  Result<> expect(char mark) {
    if (!take(mark)) return base::fail("expected `{}` at byte {}", mark, at_);
    return {};
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

/// The four hexadecimal digits of a `\u` escape.
Result<char32_t> read_code_unit(Cursor& cursor) {
  std::string_view rest = cursor.rest();
  if (rest.size() < 4) return base::fail("a short \\u escape");
  std::uint32_t unit = 0;
  if (std::from_chars(rest.data(), rest.data() + 4, unit, 16).ptr != rest.data() + 4) {
    return base::fail("a \\u escape");
  }
  cursor.skip(4);
  return unit;
}

/// A `\u` escape, and the low half that follows a high half of a pair; a half alone is the
/// replacement character.
Result<char32_t> read_code_point(Cursor& cursor) {
  char32_t unit = TRY(read_code_unit(cursor));
  if (is_low_surrogate(unit)) return base::utf8::replacement;
  if (!is_high_surrogate(unit)) return unit;
  std::size_t after_high = cursor.at();
  char32_t low = cursor.take_word("\\u") ? read_code_unit(cursor).value_or(0) : 0;
  if (is_low_surrogate(low)) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  cursor.move_to(after_high);
  return base::utf8::replacement;
}

/// What follows a backslash.
Result<char32_t> read_escape(Cursor& cursor) {
  if (cursor.at_end()) return base::fail("unclosed escape");
  if (cursor.take_word("u")) return read_code_point(cursor);
  std::size_t known = escape_letters.find(cursor.rest().front());
  if (known == escape_letters.npos) {
    return base::fail("an unknown escape `\\{}`", base::utf8::prefix(cursor.rest(), 1));
  }
  cursor.skip(1);
  return escaped_characters[known];
}

Result<std::string> read_string(Cursor& cursor) {
  TRY(cursor.expect('"'));
  std::string read;
  while (!cursor.at_end()) {
    char byte = cursor.take_byte();
    if (byte == '"') return read;
    if (byte == '\\') {
      base::utf8::append(read, TRY(read_escape(cursor)));
    } else {
      read += byte;
    }
  }
  return base::fail("unclosed string");
}

Result<Value> read_number(Cursor& cursor) {
  std::string_view run =
      cursor.rest().substr(0, cursor.rest().find_first_not_of("0123456789+-.eE"));
  std::optional<double> x = base::parse_real(run);
  if (!x) return base::fail("unreadable value at byte {}", cursor.at());
  cursor.skip(run.size());
  bool whole = *x == std::trunc(*x) && std::abs(*x) < 9e15;
  return whole ? Value::integer(static_cast<std::int64_t>(*x)) : Value::real(*x);
}

/// The values, which nest no deeper than the limit.
class Parser {
 public:
  explicit Parser(std::string_view text) : cursor_(text) {}

  Result<Value> whole_text() {
    Value whole = TRY(value());
    cursor_.skip_space();
    if (!cursor_.at_end()) return base::fail("trailing text at byte {}", cursor_.at());
    return whole;
  }

 private:
  Result<Value> value() {
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return base::Failure(guard.refusal("this JSON value"));
    if (cursor_.take('[')) return array();
    if (cursor_.take('{')) return object();
    if (cursor_.rest().starts_with('"')) return Value::str(TRY(read_string(cursor_)));
    if (cursor_.take_word("true")) return Value::boolean(true);
    if (cursor_.take_word("false")) return Value::boolean(false);
    if (cursor_.take_word("null")) return Value::none();
    return read_number(cursor_);
  }

  Result<Value> array() {
    Value::List items;
    if (!cursor_.take(']')) {
      do {
        items.push_back(TRY(value()));
      } while (cursor_.take(','));
      TRY(cursor_.expect(']'));
    }
    return Value::list(std::move(items));
  }

  Result<Value> object() {
    std::vector<value::MapEntry> entries;
    if (!cursor_.take('}')) {
      do {
        std::string key = TRY(read_string(cursor_));
        TRY(cursor_.expect(':'));
        Value member = TRY(value());
        entries.push_back({std::move(key), std::move(member)});
      } while (cursor_.take(','));
      TRY(cursor_.expect('}'));
    }
    return Value::map(value::MapVal::held(std::move(entries)));
  }

  Cursor cursor_;
  std::size_t depth_ = 0;
};

}  // namespace

Result<Value> json_value(std::string_view text) { return Parser(text).whole_text(); }

}  // namespace sorvel_eval::plan
