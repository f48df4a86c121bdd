// Token patterns: small regular expressions that the parser matches and that the printers write
// in each editor's syntax, so that all of them read a token the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norlith::pattern {

class Automaton;

/// A syntax for regular expressions.
enum class Dialect : std::uint8_t {
  JavaScript,  ///< Also read by Sublime Text and TextMate.
  Vim,         ///< Very magic, as after `\v`.
  Emacs,
};

/// One member of a class: the characters from `low` to `high`, both included.
struct ClassItem {
  char32_t low;
  char32_t high;
  bool is_range;  ///< Written as `low-high`, even when the two are equal.
};

/// An immutable pattern. Copies share their parts, and any thread may match any of them.
class Pat {
 public:
  enum class Kind : std::uint8_t {
    Ch,     ///< One given character.
    Any,    ///< Any character but a line feed.
    Class,  ///< One character among the items or, when negated, not among them.
    Seq,    ///< Each part in turn.
    Alt,    ///< Any one of the parts.
    Star,   ///< The one part, any number of times.
    Plus,   ///< The one part, at least once. A repetition that consumes nothing does not count.
    Opt,    ///< The one part, or nothing.
  };

  struct Shape {
    Kind kind;
    char32_t character = 0;             ///< Of a `Ch`.
    bool negated = false;               ///< Of a `Class`.
    std::vector<ClassItem> items = {};  ///< Of a `Class`.
    std::vector<Pat> parts = {};
  };

  explicit Pat(Shape shape);

  const Shape& shape() const;

  /// Every offset at which a match from `position` can end, ascending. This is the definition of
  /// matching, and slow: `longest` is the one to use.
  std::vector<std::size_t> ends(std::string_view text, std::size_t position) const;

  /// The greatest of `ends`. Allocates only on the pattern's first use.
  std::optional<std::size_t> longest(std::string_view text, std::size_t position) const;

  bool matches_whole(std::string_view text) const { return longest(text, 0) == text.size(); }

  /// What `longest` runs; it lives as long as any copy of this pattern.
  const Automaton& automaton() const;

  /// Appends the regular expression. With `group`, an alternation at the top is bracketed.
  void write(std::string& out, bool group, Dialect dialect) const;

  /// A JavaScript regular-expression literal, slashes included.
  std::string to_js() const;

 private:
  struct Data;
  std::shared_ptr<const Data> data_;
};

using CharRanges = std::initializer_list<std::pair<char32_t, char32_t>>;

Pat ch(char32_t character);
Pat any();
/// The characters of `characters`, in turn.
Pat text(std::string_view characters);
/// `class_of("_", {{'a', 'z'}})` is `[_a-z]`.
Pat class_of(std::string_view characters, CharRanges ranges = {});
/// `not_class("")` matches every character, the line feed too.
Pat not_class(std::string_view characters, CharRanges ranges = {});
Pat seq(std::vector<Pat> parts);
Pat alt(std::vector<Pat> parts);
Pat opt(Pat part);
Pat plus(Pat part);
Pat star(Pat part);

/// The regular expression for one character, inside a class or outside.
std::string escape_for(char32_t character, bool in_class, Dialect dialect);

/// The regular expression that matches exactly `characters`.
std::string literal(Dialect dialect, std::string_view characters);

/// The written expressions as alternatives, without brackets.
std::string alternatives(Dialect dialect, std::span<const std::string> written);

/// The written expressions as alternatives, in a group that captures nothing.
std::string group(Dialect dialect, std::span<const std::string> written);

}  // namespace norlith::pattern
