#include "norlith/query_read.h"

#include <algorithm>
#include <optional>

#include "base/depth.h"
#include "base/utf8.h"
#include "norlith/tree.h"

namespace norlith::query {
namespace {

using Kind = Item::Kind;

template <typename T>
using Read = Result<T, QueryProblem>;

bool opens_field_name(char byte) {
  return base::utf8::is_ascii_letter(byte) || base::utf8::is_ascii_digit(byte) || byte == '-';
}

bool is_name_byte(char byte) { return opens_field_name(byte) || byte == '_' || byte == '.'; }

class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  Read<std::vector<Item>> file() {
    std::vector<Item> patterns;
    while (skip_to_token()) {
      if (peek() == ')' || peek() == ']') {
        return fail(at_,
                    "a query closes each bracket it opens; this file closes a `{}` it did not open",
                    peek());
      }
      std::optional<Item> next = TRY(pattern_item(
          "a field must stand inside a node pattern; this field stands at the file's top level"));
      if (next) patterns.push_back(*std::move(next));
    }
    return patterns;
  }

 private:
  template <typename... Args>
  std::unexpected<QueryProblem> fail(std::size_t offset, base::Template<Args...> message,
                                     const Args&... args) const {
    return std::unexpected(problem_at(source_, offset, base::format<Args...>(message, args...)));
  }

  bool at_end() const { return at_ == source_.size(); }
  char peek() const { return source_[at_]; }

  bool take(char byte) {
    bool is_next = !at_end() && peek() == byte;
    if (is_next) ++at_;
    return is_next;
  }

  /// Passes blanks and comments, and tells whether anything follows them.
  bool skip_to_token() {
    while (true) {
      at_ = std::min(source_.find_first_not_of(" \t\n\f\r", at_), source_.size());
      if (!take(';')) return !at_end();
      at_ = std::min(source_.find('\n', at_), source_.size());
    }
  }

  std::string name() {
    const std::size_t start = at_;
    while (!at_end() && is_name_byte(peek())) ++at_;
    return std::string(source_.substr(start, at_ - start));
  }

  /// Nothing for a capture, a quantifier or an anchor.
  Read<std::optional<Item>> item() {
    const std::size_t start = at_;
    if (take('*') || take('+') || take('?') || take('.')) return std::nullopt;
    if (take('@')) {
      name();
      return std::nullopt;
    }
    if (take('#')) {
      return fail(
          start, "a predicate must stand in parens, as `(#eq? @a @b)`; this predicate stands bare");
    }
    if (take('!')) return negated_field(start);
    if (!opens_field_name(peek())) return pattern();
    return field(start);
  }

  Read<Item> negated_field(std::size_t start) {
    skip_to_token();
    Item negated{Kind::Negated, start, name()};
    if (!negated.text.empty()) return negated;
    return fail(start, "a negated field must name a field; this `!` names none");
  }

  Read<Item> field(std::size_t start) {
    Item whole{Kind::Field, start, name()};
    if (!take(':')) {
      return fail(start,
                  "a node type must stand in parens, as `({0})`; this query writes `{0}` bare",
                  whole.text);
    }
    whole.items.push_back(TRY(pattern()));
    return whole;
  }

  /// Like `item`, where a field would be the mistake that `refusal` tells of.
  Read<std::optional<Item>> pattern_item(std::string_view refusal) {
    std::optional<Item> next = TRY(item());
    if (next && !next->is_pattern()) return fail(next->offset, "{}", refusal);
    return next;
  }

  Read<Item> pattern() {
    if (!skip_to_token()) {
      return fail(at_, "a query must state a pattern here; this one reaches the end of the file");
    }
    const std::size_t start = at_;
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return fail(start, "{}", guard.refusal("this pattern"));

    if (take('(')) return parenthesized(start);
    if (take('[')) return alternation(start);
    if (take('"')) return token(start);
    if (take('_')) return Item{Kind::Wildcard, start, name()};
    return fail(start,
                "a pattern must open with `(`, `[`, `\"` or `_`; this pattern opens with `{}`",
                base::utf8::prefix(source_.substr(start), 1));
  }

  Read<Item> parenthesized(std::size_t start) {
    skip_to_token();
    if (take('#')) return predicate(start);
    Item whole{Kind::Node, start, name()};
    if (whole.text.empty()) whole.kind = Kind::Group;
    if (whole.text == "_") whole.kind = Kind::Wildcard;
    while (skip_to_token()) {
      if (take(')')) return whole;
      std::optional<Item> next = TRY(item());
      if (next) whole.items.push_back(*std::move(next));
    }
    return fail(start, "a pattern must close its `(`; this pattern reaches the end of the file");
  }

  Read<Item> predicate(std::size_t start) {
    for (std::size_t open = 1; skip_to_token();) {
      const char byte = source_[at_++];
      if (byte == '"') TRY(token(at_ - 1));
      if (byte == '(') ++open;
      if (byte == ')' && --open == 0) return Item{Kind::Group, start};
    }
    return fail(start,
                "a predicate must close its `(`; this predicate reaches the end of the file");
  }

  Read<Item> alternation(std::size_t start) {
    Item whole{Kind::Alternation, start};
    while (skip_to_token()) {
      if (take(']')) return whole;
      std::optional<Item> next = TRY(
          pattern_item("an alternation states patterns alone; this alternation states a field"));
      if (next) whole.items.push_back(*std::move(next));
    }
    return fail(start,
                "an alternation must close its `[`; this alternation reaches the end of the file");
  }

  Read<Item> token(std::size_t start) {
    Item whole{Kind::Token, start};
    while (!at_end()) {
      if (take('"')) return whole;
      const bool is_escaped = take('\\');
      if (at_end()) break;
      char byte = source_[at_++];
      if (is_escaped) byte = byte == 'n' ? '\n' : byte == 't' ? '\t' : byte == 'r' ? '\r' : byte;
      whole.text += byte;
    }
    return fail(start, "a string must close its `\"`; this string reaches the end of the file");
  }

  std::string_view source_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

QueryProblem problem_at(std::string_view source, std::size_t offset, std::string message) {
  std::string_view before = source.substr(0, offset);
  const std::size_t line_feed = before.rfind('\n');
  if (line_feed != before.npos) before.remove_prefix(line_feed + 1);
  return {std::move(message), tree::line_of(source, offset), base::utf8::count(before) + 1};
}

Result<std::vector<Item>, QueryProblem> read_query(std::string_view source) {
  return Reader(source).file();
}

}  // namespace norlith::query
