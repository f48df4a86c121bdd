#include "norlith/lexical.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/result.h"
#include "base/text.h"

namespace norlith::lexical {
namespace {

using pattern::Dialect;
using rule::Rule;
using Kind = Rule::Kind;

constexpr int max_reference_depth = 8;

/// An alias counts as a literal, since it stands for one in the tree.
void collect(const Rule& rule, std::set<std::string>& texts) {
  if (rule.is_probe()) return;
  if (rule.kind() == Kind::Literal || rule.kind() == Kind::Alias) texts.insert(rule.text());
  for (const Rule& item : rule.stated_items()) collect(item, texts);
}

bool is_punctuation(std::string_view text) {
  return (text.size() == 1 && std::string_view("(),[]{}").contains(text)) || text.ends_with('"');
}

std::optional<std::string> referred_regex(std::string_view name, const rule::Grammar& grammar,
                                          Dialect dialect, int depth) {
  const rule::Def* def = grammar.find(name);
  if (!def || def->ops) return std::nullopt;
  return rule_regex(def->rule, grammar, dialect, depth);
}

std::string any_word(const std::vector<std::string>& words) {
  return base::format("\\b(?:{})\\b", base::join(words, "|"));
}

}  // namespace

Lexical Lexical::of(const rule::Grammar& grammar, std::span<const std::string_view> constants) {
  Lexical digest{.constants = {constants.begin(), constants.end()},
                 .triple_string = grammar.find(rule::triple_string_name) != nullptr};
  std::ranges::sort(digest.constants);

  std::set<std::string> texts;
  for (const Rule& rule : grammar.rules()) collect(rule, texts);
  const pattern::Pat* word = grammar.word_pattern();
  for (const std::string& text : texts) {
    if (std::ranges::binary_search(digest.constants, text)) continue;
    if (!text.empty() && word && word->matches_whole(text)) {
      digest.keywords.push_back(text);
    } else if (!is_punctuation(text)) {
      digest.operators.push_back(text);
    }
  }
  std::ranges::stable_sort(digest.operators, std::greater(), &std::string::size);
  return digest;
}

std::string Lexical::operator_regex(Dialect dialect) const {
  std::vector<std::string> written;
  for (const std::string& text : operators) written.push_back(pattern::literal(dialect, text));
  return pattern::alternatives(dialect, written);
}

std::optional<std::string> rule_regex(const Rule& rule, const rule::Grammar& grammar,
                                      Dialect dialect, int depth) {
  if (depth > max_reference_depth) return std::nullopt;
  if (rule.is_probe()) return "";
  std::vector<std::string> parts;
  for (const Rule& item : rule.stated_items()) {
    std::optional<std::string> part = rule_regex(item, grammar, dialect, depth);
    if (!part) return std::nullopt;
    parts.push_back(*std::move(part));
  }
  switch (rule.kind()) {
    case Kind::Literal: return pattern::literal(dialect, rule.text());
    case Kind::Sym: return referred_regex(rule.text(), grammar, dialect, depth + 1);
    case Kind::Pattern:
      rule.pattern().write(parts.emplace_back(), false, dialect);
      return pattern::group(dialect, parts);
    case Kind::Choice: return pattern::group(dialect, parts);
    case Kind::Repeat: return pattern::group(dialect, parts) + "*";
    case Kind::Repeat1: return pattern::group(dialect, parts) + "+";
    case Kind::Optional: return pattern::group(dialect, parts) + "?";
    case Kind::Blank:
    case Kind::Seq:
    case Kind::Prec:
    case Kind::PrecLeft:
    case Kind::PrecRight:
    case Kind::PrecDynamic:
    case Kind::Token:
    case Kind::Immediate:
    case Kind::Field:
    case Kind::Alias:
    case Kind::Not:
    case Kind::Ahead:
    case Kind::Expect:
    case Kind::Label:
    case Kind::Refuse:
    case Kind::Without:
    case Kind::Recover: return base::join(parts, "");
  }
  base::unreachable("norlith: a rule has no form");
}

std::optional<std::string> definition_regex(std::string_view name, const rule::Grammar& grammar,
                                            Dialect dialect) {
  return referred_regex(name, grammar, dialect, 0);
}

ScopedRules scoped_rules(const rule::Grammar& grammar, std::string_view scope,
                         std::span<const std::string_view> constants) {
  const Lexical digest = Lexical::of(grammar, constants);
  const std::string_view suffix = base::split(scope, ".").back();
  ScopedRules rules;
  auto add = [&](std::string_view kind, std::string regex) {
    rules.matches.push_back({base::format("{}.{}", kind, suffix), std::move(regex)});
  };
  auto regex_of = [&](std::string_view name) {
    return definition_regex(name, grammar, Dialect::JavaScript);
  };

  if (digest.triple_string) {
    rules.triple_string_scope = base::format("string.quoted.triple.{}", suffix);
  }
  if (auto regex = regex_of("string")) add("string.quoted.double", *regex);
  if (auto regex = regex_of("comment")) add("comment.line.number-sign", *regex);
  if (!digest.constants.empty()) add("constant.language", any_word(digest.constants));
  if (auto regex = regex_of("number")) add("constant.numeric", "\\b" + *regex);
  if (!digest.keywords.empty()) add("keyword.control", any_word(digest.keywords));
  if (!digest.operators.empty()) {
    add("keyword.operator", digest.operator_regex(Dialect::JavaScript));
  }
  return rules;
}

}  // namespace norlith::lexical
