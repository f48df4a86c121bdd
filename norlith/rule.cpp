#include "norlith/rule.h"

#include <algorithm>

namespace norlith::rule {
namespace {

using Kind = Rule::Kind;

Rule around(Rule inner, Rule::Shape shape) {
  shape.items.push_back(std::move(inner));
  return Rule(std::move(shape));
}

}  // namespace

Rule::Rule(Shape shape) : shape_(std::make_shared<const Shape>(std::move(shape))) {}
Rule::Rule(const char* literal) : Rule(std::string(literal)) {}
Rule::Rule(std::string_view literal) : Rule(std::string(literal)) {}
Rule::Rule(std::string literal) : Rule(Shape{.kind = Kind::Literal, .text = std::move(literal)}) {}
Rule::Rule(pattern::Pat pattern)
    : Rule(Shape{.kind = Kind::Pattern, .pattern = std::move(pattern)}) {}

Rule blank() { return Rule(Rule::Shape{.kind = Kind::Blank}); }

Rule sym(std::string name) { return Rule(Rule::Shape{.kind = Kind::Sym, .text = std::move(name)}); }

Rule seq(std::initializer_list<Rule> items) { return seq(std::vector<Rule>(items)); }

Rule seq(std::vector<Rule> items) {
  return Rule(Rule::Shape{.kind = Kind::Seq, .items = std::move(items)});
}

Rule choice(std::initializer_list<Rule> items) { return choice(std::vector<Rule>(items)); }

Rule choice(std::vector<Rule> items) {
  return Rule(Rule::Shape{.kind = Kind::Choice, .items = std::move(items)});
}

Rule repeat(Rule rule) { return around(std::move(rule), {.kind = Kind::Repeat}); }
Rule repeat1(Rule rule) { return around(std::move(rule), {.kind = Kind::Repeat1}); }
Rule optional(Rule rule) { return around(std::move(rule), {.kind = Kind::Optional}); }
Rule token(Rule rule) { return around(std::move(rule), {.kind = Kind::Token}); }
Rule immediate(Rule rule) { return around(std::move(rule), {.kind = Kind::Immediate}); }
Rule not_(Rule rule) { return around(std::move(rule), {.kind = Kind::Not}); }
Rule ahead(Rule rule) { return around(std::move(rule), {.kind = Kind::Ahead}); }

Rule prec(std::int32_t level, Rule rule) {
  return around(std::move(rule), {.kind = Kind::Prec, .level = level});
}

Rule prec_left(std::int32_t level, Rule rule) {
  return around(std::move(rule), {.kind = Kind::PrecLeft, .level = level});
}

Rule prec_right(std::int32_t level, Rule rule) {
  return around(std::move(rule), {.kind = Kind::PrecRight, .level = level});
}

Rule prec_dynamic(std::int32_t level, Rule rule) {
  return around(std::move(rule), {.kind = Kind::PrecDynamic, .level = level});
}

Rule field(std::string name, Rule rule) {
  return around(std::move(rule), {.kind = Kind::Field, .text = std::move(name)});
}

Rule alias(Rule rule, std::string kind) {
  return around(std::move(rule), {.kind = Kind::Alias, .text = std::move(kind)});
}

Rule expect(Rule rule, std::string message) {
  return around(std::move(rule), {.kind = Kind::Expect, .text = std::move(message)});
}

Rule label(Rule rule, std::string words) {
  return around(std::move(rule), {.kind = Kind::Label, .text = std::move(words)});
}

Rule refuse(Rule rule, std::string message) {
  return around(std::move(rule), {.kind = Kind::Refuse, .text = std::move(message)});
}

Rule refuse_opening(Rule rule, std::string message) {
  return around(std::move(rule),
                {.kind = Kind::Refuse, .text = std::move(message), .yields = true});
}

Rule without(std::string definition, std::vector<std::string> operator_kinds) {
  return Rule(Rule::Shape{
      .kind = Kind::Without, .text = std::move(definition), .excluded = std::move(operator_kinds)});
}

Rule recover(Rule rule, Rule synchronising) {
  return Rule(
      Rule::Shape{.kind = Kind::Recover, .items = {std::move(rule), std::move(synchronising)}});
}

Op Op::with_doc(std::string text) && {
  doc = std::move(text);
  return std::move(*this);
}

Op Op::with_assoc(Assoc value) && {
  assoc = value;
  return std::move(*this);
}

Op Op::with_dynamic(std::int32_t value) && {
  dynamic = value;
  return std::move(*this);
}

Op Op::with_targets(std::vector<std::string> kinds) && {
  if (auto* as_postfix = std::get_if<Postfix>(&form)) as_postfix->targets = std::move(kinds);
  return std::move(*this);
}

Op prefix(std::string name, std::int32_t level, Rule token, std::string operand_field) {
  return {.form = Prefix{std::move(operand_field)},
          .token = std::move(token),
          .name = std::move(name),
          .level = level};
}

Op infix(std::string name, std::int32_t level, Assoc assoc, std::string left_field, Rule token,
         std::string right_field) {
  return {.form = Infix{std::move(left_field), std::move(right_field)},
          .token = std::move(token),
          .name = std::move(name),
          .level = level,
          .assoc = assoc};
}

Op postfix(std::string name, std::int32_t level, std::string operand_field, Rule token) {
  return {.form = Postfix{std::move(operand_field)},
          .token = std::move(token),
          .name = std::move(name),
          .level = level,
          .assoc = Assoc::Left};
}

Def def(std::string name, std::string doc, Rule rule) {
  return {std::move(name), std::move(doc), std::nullopt, std::move(rule)};
}

Def climb(std::string name, std::string doc, Rule primary, std::vector<Op> ops) {
  return {std::move(name), std::move(doc), std::move(ops), std::move(primary)};
}

const Def* Grammar::find(std::string_view definition) const {
  auto found = std::ranges::find(defs, definition, &Def::name);
  return found == defs.end() ? nullptr : &*found;
}

const pattern::Pat* Grammar::word_pattern() const {
  const Def* definition = word ? find(*word) : nullptr;
  if (!definition || definition->ops || definition->rule.kind() != Kind::Pattern) return nullptr;
  return &definition->rule.pattern();
}

std::vector<Rule> Grammar::rules() const {
  std::vector<Rule> all;
  for (const Def& definition : defs) {
    all.push_back(definition.rule);
    if (!definition.ops) continue;
    for (const Op& op : *definition.ops) all.push_back(op.token);
  }
  return all;
}

std::vector<std::string> Grammar::keywords() const {
  const pattern::Pat* pattern = word_pattern();
  if (!pattern) return {};
  std::vector<std::string_view> texts;
  for (const Rule& rule : rules()) literals(rule, texts);
  std::erase_if(texts, [&](std::string_view text) { return !pattern->matches_whole(text); });
  std::ranges::sort(texts);
  return {texts.begin(), std::unique(texts.begin(), texts.end())};
}

void literals(const Rule& rule, std::vector<std::string_view>& out) {
  if (rule.kind() == Kind::Literal) out.push_back(rule.text());
  if (rule.kind() == Kind::Token) return;
  for (const Rule& item : rule.stated_items()) literals(item, out);
}

}  // namespace norlith::rule
