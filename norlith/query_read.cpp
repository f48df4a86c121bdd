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

/// A place in a query's text, and what reading it needs below the level of patterns: passing
/// blanks and comments, taking names and bytes, and placing a problem.
class Cursor {
 public:
  explicit Cursor(std::string_view source) : source_(source) {}

  std::size_t at() const { return at_; }
  bool at_end() const { return at_ == source_.size(); }
  char peek() const { return source_[at_]; }
  std::string_view rest() const { return source_.substr(at_); }
  char next() { return source_[at_++]; }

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

  /// Counts one level of nesting for as long as it lives.
  base::DepthGuard nest() { return base::DepthGuard(depth_, base::nesting_limit); }

  template <typename... Args>
  std::unexpected<QueryProblem> fail(std::size_t offset, base::Template<Args...> message,
                                     const Args&... args) const {
    return std::unexpected(problem_at(source_, offset, base::format<Args...>(message, args...)));
  }

 private:
  std::string_view source_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
};

Read<Item> read_pattern(Cursor& cursor);

/// The string whose opening quote stands at `start` and has been taken.
Read<Item> read_string(Cursor& cursor, std::size_t start) {
  Item whole{Kind::Token, start};
  while (!cursor.at_end()) {
    if (cursor.take('"')) return whole;
    const bool is_escaped = cursor.take('\\');
    if (cursor.at_end()) break;
    char byte = cursor.next();
    if (is_escaped) byte = byte == 'n' ? '\n' : byte == 't' ? '\t' : byte == 'r' ? '\r' : byte;
    whole.text += byte;
  }
  return cursor.fail(start,
                     "a string must close its `\"`; this string reaches the end of the file");
}

/// Passes a predicate to its closing paren, which reads as an empty group.
Read<Item> skip_predicate(Cursor& cursor, std::size_t start) {
  for (std::size_t open = 1; cursor.skip_to_token();) {
    const char byte = cursor.next();
    if (byte == '"') TRY(read_string(cursor, cursor.at() - 1));
    if (byte == '(') ++open;
    if (byte == ')' && --open == 0) return Item{Kind::Group, start};
  }
  return cursor.fail(start,
                     "a predicate must close its `(`; this predicate reaches the end of the file");
}

Read<Item> read_negated_field(Cursor& cursor, std::size_t start) {
  cursor.skip_to_token();
  Item negated{Kind::Negated, start, cursor.name()};
  if (!negated.text.empty()) return negated;
  return cursor.fail(start, "a negated field must name a field; this `!` names none");
}

Read<Item> read_field(Cursor& cursor, std::size_t start) {
  Item whole{Kind::Field, start, cursor.name()};
  if (!cursor.take(':')) {
    return cursor.fail(start,
                       "a node type must stand in parens, as `({0})`; this query writes `{0}` bare",
                       whole.text);
  }
  whole.items.push_back(TRY(read_pattern(cursor)));
  return whole;
}

/// Nothing for a capture, a quantifier or an anchor.
Read<std::optional<Item>> read_item(Cursor& cursor) {
  const std::size_t start = cursor.at();
  if (cursor.take('*') || cursor.take('+') || cursor.take('?') || cursor.take('.')) {
    return std::nullopt;
  }
  if (cursor.take('@')) {
    cursor.name();
    return std::nullopt;
  }
  if (cursor.take('#')) {
    return cursor.fail(
        start, "a predicate must stand in parens, as `(#eq? @a @b)`; this predicate stands bare");
  }
  if (cursor.take('!')) return read_negated_field(cursor, start);
  if (!opens_field_name(cursor.peek())) return read_pattern(cursor);
  return read_field(cursor, start);
}

/// Like `read_item`, where a field would be the mistake that `refusal` tells of.
Read<std::optional<Item>> read_pattern_item(Cursor& cursor, std::string_view refusal) {
  std::optional<Item> next = TRY(read_item(cursor));
  if (next && !next->is_pattern()) return cursor.fail(next->offset, "{}", refusal);
  return next;
}

/// A node, a wildcard, a group or a predicate, whose `(` stands at `start` and has been taken.
Read<Item> read_parenthesized(Cursor& cursor, std::size_t start) {
  cursor.skip_to_token();
  if (cursor.take('#')) return skip_predicate(cursor, start);
  Item whole{Kind::Node, start, cursor.name()};
  if (whole.text.empty()) whole.kind = Kind::Group;
  if (whole.text == "_") whole.kind = Kind::Wildcard;
  while (cursor.skip_to_token()) {
    if (cursor.take(')')) return whole;
    std::optional<Item> next = TRY(read_item(cursor));
    if (next) whole.items.push_back(*std::move(next));
  }
  return cursor.fail(start,
                     "a pattern must close its `(`; this pattern reaches the end of the file");
}

Read<Item> read_alternation(Cursor& cursor, std::size_t start) {
  Item whole{Kind::Alternation, start};
  while (cursor.skip_to_token()) {
    if (cursor.take(']')) return whole;
    std::optional<Item> next = TRY(read_pattern_item(
        cursor, "an alternation states patterns alone; this alternation states a field"));
    if (next) whole.items.push_back(*std::move(next));
  }
  return cursor.fail(
      start, "an alternation must close its `[`; this alternation reaches the end of the file");
}

Read<Item> read_pattern(Cursor& cursor) {
  if (!cursor.skip_to_token()) {
    return cursor.fail(cursor.at(),
                       "a query must state a pattern here; this one reaches the end of the file");
  }
  const std::size_t start = cursor.at();
  base::DepthGuard guard = cursor.nest();
  if (guard.exceeded()) return cursor.fail(start, "{}", guard.refusal("this pattern"));

  if (cursor.take('(')) return read_parenthesized(cursor, start);
  if (cursor.take('[')) return read_alternation(cursor, start);
  if (cursor.take('"')) return read_string(cursor, start);
  if (cursor.take('_')) return Item{Kind::Wildcard, start, cursor.name()};
  return cursor.fail(start,
                     "a pattern must open with `(`, `[`, `\"` or `_`; this pattern opens with `{}`",
                     base::utf8::prefix(cursor.rest(), 1));
}

Read<std::vector<Item>> read_file(Cursor& cursor) {
  std::vector<Item> patterns;
  while (cursor.skip_to_token()) {
    if (cursor.peek() == ')' || cursor.peek() == ']') {
      return cursor.fail(
          cursor.at(),
          "a query closes each bracket it opens; this file closes a `{}` it did not open",
          cursor.peek());
    }
    std::optional<Item> next = TRY(read_pattern_item(
        cursor,
        "a field must stand inside a node pattern; this field stands at the file's top level"));
    if (next) patterns.push_back(*std::move(next));
  }
  return patterns;
}

}  // namespace

QueryProblem problem_at(std::string_view source, std::size_t offset, std::string message) {
  std::string_view before = source.substr(0, offset);
  const std::size_t line_feed = before.rfind('\n');
  if (line_feed != before.npos) before.remove_prefix(line_feed + 1);
  return {std::move(message), tree::line_of(source, offset), base::utf8::count(before) + 1};
}

Result<std::vector<Item>, QueryProblem> read_query(std::string_view source) {
  Cursor cursor(source);
  return read_file(cursor);
}

}  // namespace norlith::query
