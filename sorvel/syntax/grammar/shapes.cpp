#include "sorvel/syntax/grammar/shapes.h"

#include <utility>

#include "base/format.h"

namespace sorvel::grammar {
namespace {

/// The line feeds, each with its indentation, that a continuation token carries.
pattern::Pat lead(bool at_least_one) {
  static const pattern::Pat line =
      pattern::seq({pattern::ch('\n'), pattern::star(pattern::class_of(" \t\r"))});
  return at_least_one ? pattern::plus(line) : pattern::star(line);
}

Rule any_seps() {
  static const Rule rule = repeat(sep());
  return rule;
}

Rule further_items(const Rule& item) { return repeat(seq({repeat1(sep()), item})); }

}  // namespace

// Every process builds the grammar, so the shapes that stand in many places are built only once.

Rule identifier() {
  static const Rule rule = sym("identifier");
  return rule;
}

Rule expression() {
  static const Rule rule = sym("_expression");
  return rule;
}

Rule header_expression() {
  static const Rule rule =
      without("_expression", {"payload_expression", "config_expression", "call_refusal"});
  return rule;
}

Rule newlines() {
  static const Rule rule = repeat(sym("_newline"));
  return rule;
}

Rule sep() {
  static const Rule rule = choice({",", sym("_newline")});
  return rule;
}

Rule range_operator() {
  static const Rule rule = choice({cont("..="), cont("..")});
  return rule;
}

Rule config_link() {
  static const Rule rule = seq({cont(":"), not_("="), field("config", sym("_config_atom"))});
  return rule;
}

Rule items(const Rule& item) {
  return seq({any_seps(), optional(seq({item, further_items(item), any_seps()}))});
}

Rule items1(const Rule& item) { return seq({any_seps(), item, further_items(item), any_seps()}); }

Rule comma_before(const Rule& item) { return seq({newlines(), ",", newlines(), item}); }

Rule cont(std::string_view op) {
  return alias(token(pattern::seq({lead(false), pattern::text(op)})), std::string(op));
}

Rule cont_word(std::string_view word) {
  Rule opening_a_line =
      token(pattern::seq({lead(true), pattern::text(word), pattern::class_of(" \t\r\n")}));
  return choice({word, alias(std::move(opening_a_line), std::string(word))});
}

Rule stated_type(Rule colon) {
  return optional(seq({std::move(colon), field("type", sym("type_annotation"))}));
}

Rule comprehension_body(std::string_view subject, std::string_view advice) {
  Rule braced = field("body", sym("body"));
  Rule bare = seq({not_(choice({"(", "["})), field("body", expression())});
  return expect(
      choice({prec_dynamic(2, braced), prec_dynamic(1, bare)}),
      base::format(
          "{} must have a body, braced or bare; a bare body may not open with `(`, `[` or an "
          "operator, since juxtaposition there reads as a call or a subscript on the box — {}",
          subject, advice));
}

Descriptions descriptions(const std::optional<Rule>& lookahead, bool at_least_one) {
  static constexpr const char* mixed =
      "a parenthesized fiber states components separated by `,` or variants separated by `|`, and "
      "this one writes both — write `(a: Real, b: Real)` for the product of two components and "
      "`(A: Real | B: Real)` for the sum of two variants";
  auto parenthesized = [&](std::vector<Rule> inside, const char* other_separator) {
    if (lookahead) inside.insert(inside.begin(), ahead(*lookahead));
    inside.insert(inside.begin(), "(");
    inside.push_back(refuse(other_separator, mixed));
    inside.push_back(")");
    return seq(std::move(inside));
  };
  Rule variant = field("variant", sym("variant"));
  Rule component = field("component", sym("component"));
  return {
      .sum = parenthesized({variant, repeat1(seq({newlines(), "|", newlines(), variant}))}, ","),
      .product = parenthesized({at_least_one ? items1(component) : items(component)}, "|"),
  };
}

}  // namespace sorvel::grammar
