// What a lexer would see of a grammar. Every editor grammar starts from this digest, so that none
// disagrees with the parser about what a keyword or a number is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norlith/rule.h"

namespace norlith::lexical {

/// Where the printed files send a reader who wants to change them, from the repository's root.
inline constexpr std::string_view grammar_source_path = "sorvel/syntax/grammar/";

struct Lexical {
  std::vector<std::string> keywords;  ///< Sorted, each once, without the constants.
  /// The other literals, less brackets, commas and string openers. The longest come first, so that
  /// an alternation tries `..=` before `..`.
  std::vector<std::string> operators;
  std::vector<std::string> constants;  ///< Sorted.
  bool triple_string = false;

  static Lexical of(const rule::Grammar& grammar, std::span<const std::string_view> constants);

  /// Any one operator, without brackets around the alternatives.
  std::string operator_regex(pattern::Dialect dialect) const;
};

/// The rule as a regular expression. There is none when it reaches a climbing definition, an
/// undefined name, or more than eight references deep.
std::optional<std::string> rule_regex(const rule::Rule& rule, const rule::Grammar& grammar,
                                      pattern::Dialect dialect, int depth = 0);

/// The same for the rule of the plain definition `name`, when there is one.
std::optional<std::string> definition_regex(std::string_view name, const rule::Grammar& grammar,
                                            pattern::Dialect dialect);

struct ScopedRegex {
  std::string scope;
  std::string regex;
};

/// What Sublime Text and TextMate have in common: their scope names, and the order of their rules.
struct ScopedRules {
  std::optional<std::string> triple_string_scope;  ///< Its rule goes before all the others.
  std::vector<ScopedRegex> matches;
};

/// `scope` is the whole language's, and its last segment ends every other.
ScopedRules scoped_rules(const rule::Grammar& grammar, std::string_view scope,
                         std::span<const std::string_view> constants);

}  // namespace norlith::lexical
