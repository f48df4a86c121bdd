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

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value> whole_text() {
    Value whole = TRY(value());
    skip_space();
    if (!at_end()) return base::fail("trailing text at byte {}", at_);
    return whole;
  }

 private:
  Result<Value> value() {
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return base::Failure(guard.refusal("this JSON value"));
    if (take('[')) return array();
    if (take('{')) return object();
    if (rest().starts_with('"')) return Value::str(TRY(string()));
    if (take_word("true")) return Value::boolean(true);
    if (take_word("false")) return Value::boolean(false);
    if (take_word("null")) return Value::none();
    return number();
  }

  Result<Value> array() {
    Value::List items;
    if (!take(']')) {
      do {
        items.push_back(TRY(value()));
      } while (take(','));
      TRY(expect(']'));
    }
    return Value::list(std::move(items));
  }

  Result<Value> object() {
    std::vector<value::MapEntry> entries;
    if (!take('}')) {
      do {
        std::string key = TRY(string());
        TRY(expect(':'));
        Value member = TRY(value());
        entries.push_back({std::move(key), std::move(member)});
      } while (take(','));
      TRY(expect('}'));
    }
    return Value::map(value::MapVal::held(std::move(entries)));
  }

  Result<Value> number() {
    std::string_view run = rest().substr(0, rest().find_first_not_of("0123456789+-.eE"));
    std::optional<double> x = base::parse_real(run);
    if (!x) return base::fail("unreadable value at byte {}", at_);
    at_ += run.size();
    bool whole = *x == std::trunc(*x) && std::abs(*x) < 9e15;
    return whole ? Value::integer(static_cast<std::int64_t>(*x)) : Value::real(*x);
  }

  Result<std::string> string() {
    TRY(expect('"'));
    std::string read;
    while (!at_end()) {
      char byte = text_[at_++];
      if (byte == '"') return read;
      if (byte == '\\') {
        base::utf8::append(read, TRY(escape()));
      } else {
        read += byte;
      }
    }
    return base::fail("unclosed string");
  }

  Result<char32_t> escape() {
    if (at_end()) return base::fail("unclosed escape");
    if (take_word("u")) return code_point();
    std::size_t known = escape_letters.find(text_[at_]);
    if (known == escape_letters.npos) {
      return base::fail("an unknown escape `\\{}`", base::utf8::prefix(rest(), 1));
    }
    ++at_;
    return escaped_characters[known];
  }

  Result<char32_t> code_point() {
    char32_t unit = TRY(code_unit());
    if (is_low_surrogate(unit)) return base::utf8::replacement;
    if (!is_high_surrogate(unit)) return unit;
    std::size_t after_high = at_;
    char32_t low = take_word("\\u") ? code_unit().value_or(0) : 0;
    if (is_low_surrogate(low)) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    at_ = after_high;
    return base::utf8::replacement;
  }

  Result<char32_t> code_unit() {
    if (rest().size() < 4) return base::fail("a short \\u escape");
    const char* digits = rest().data();
    std::uint32_t unit = 0;
    if (std::from_chars(digits, digits + 4, unit, 16).ptr != digits + 4) {
      return base::fail("a \\u escape");
    }
    at_ += 4;
    return unit;
  }

  bool at_end() const { return at_ == text_.size(); }
  std::string_view rest() const { return text_.substr(at_); }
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

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

Result<Value> json_value(std::string_view text) { return Parser(text).whole_text(); }

}  // namespace sorvel_eval::plan
