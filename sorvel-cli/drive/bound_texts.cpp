#include "sorvel-cli/drive/bound_texts.h"

#include <algorithm>
#include <ranges>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel/present/literal.h"
#include "sorvel/syntax/parser.h"

namespace sorvel_cli::drive {
namespace {

base::Failure refusal(std::string_view bound, std::string_view why) {
  return base::fail("the bound `{}`: {}", bound, why);
}

}  // namespace

Result<BoundTexts> BoundTexts::read(std::optional<std::uint64_t> steps,
                                    std::span<const std::string> arrivals,
                                    std::span<const std::string> guards,
                                    std::string_view document) {
  BoundTexts texts;
  texts.steps_ = steps;
  for (std::string_view arrival : arrivals) {
    std::optional<std::size_t> equals = sorvel::literal::find_bare(arrival, '=');
    if (!equals || arrival.substr(*equals).starts_with("==") ||
        arrival.substr(0, *equals).find_last_of("<>!") + 1 == *equals) {
      return refusal(arrival,
                     "`until` takes `X=V`, and ends the run where `X` reaches `V`; a condition "
                     "belongs to `while`");
    }
    TRY(texts.add(arrival, arrival.substr(0, *equals)));
    TRY(texts.add(arrival, arrival.substr(*equals + 1)));
  }
  texts.first_guard_ = texts.expressions_.size();
  for (const std::string& guard : guards) TRY(texts.add(guard, guard));
  while (document.contains(texts.prefix_)) texts.prefix_ += '_';
  return texts;
}

/// It is parsed alone first: in the document, one that is cut short would run on into the next
/// line.
Result<> BoundTexts::add(std::string_view bound, std::string_view expression) {
  if (!base::utf8::is_valid(expression)) return refusal(bound, "the text is not valid UTF-8");
  expression = base::trim(expression);
  if (expression.contains('\n')) return refusal(bound, "a bound must be written on one line");
  if (auto parsed = sorvel::parser::parse_expr(expression); !parsed) {
    return refusal(bound, parsed.error().message);
  }
  expressions_.push_back({std::string(bound), std::string(expression)});
  return {};
}

std::string BoundTexts::name(std::size_t expression) const {
  return prefix_ + std::to_string(expression);
}

sorvel::graph::NodeId BoundTexts::node(const document::Document& document,
                                       std::size_t expression) const {
  return document.symbol(name(expression))->node;
}

std::vector<std::string> BoundTexts::bindings() const {
  std::vector<std::string> lines;
  for (const Expression& expression : expressions_) {
    lines.push_back(base::format("{} = {}", name(lines.size()), expression.text));
  }
  return lines;
}

void BoundTexts::report(const document::Document& document) const {
  // The diagnostics come by line, so the document's own come before those of the texts after it.
  auto is_own = [&](const sorvel::ast::Diag& diag) {
    return diag.line <= document.own_lines.value_or(SIZE_MAX);
  };
  auto own_end = std::ranges::find_if_not(document.diags, is_own);
  streams::report(document.label, document.source, {document.diags.begin(), own_end});
  for (const sorvel::ast::Diag& diag : std::ranges::subrange(own_end, document.diags.end())) {
    std::size_t appended = std::min(diag.line - *document.own_lines, expressions_.size());
    streams::fail(refusal(expressions_[appended - 1].bound, diag.message).error());
  }
}

sorvel_eval::schedule::Bounds BoundTexts::bounds(const document::Document& document) const {
  sorvel_eval::schedule::Bounds bounds{.steps = steps_};
  for (std::size_t i = 0; i < first_guard_; i += 2) {
    bounds.arrivals.push_back({expressions_[i].bound, node(document, i), node(document, i + 1)});
  }
  for (std::size_t i = first_guard_; i < expressions_.size(); ++i) {
    bounds.guards.push_back({expressions_[i].bound, node(document, i)});
  }
  return bounds;
}

readout::Bound BoundTexts::shown(const document::Document& document) const {
  using readout::Bound;
  if (first_guard_ > 0)
    return Bound::Until{expressions_[0].text, node(document, 0), node(document, 1)};
  if (steps_) return Bound::Steps{*steps_};
  if (!expressions_.empty()) return Bound::While{expressions_[0].text};
  return Bound::Unbounded{};
}

}  // namespace sorvel_cli::drive
