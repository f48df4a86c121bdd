#include "tests/language/expectations.h"

#include <set>

#include "base/text.h"
#include "sorvel/present/literal.h"
#include "sorvel/syntax/parser.h"

namespace test {
namespace {

using Kind = Expectation::Kind;

constexpr std::pair<std::string_view, Kind> openings[] = {
    {"# =>", Kind::Gives},
    {"# refuses:", Kind::Refuses},
    {"# error:", Kind::Error},
    {"# fails:", Kind::Fails},
};

constexpr std::string_view steps_opening = "# steps:";

std::set<std::size_t> item_lines(std::string_view source) {
  sorvel::ast::Document document = sorvel::parser::parse_document(source);
  std::set<std::size_t> lines;
  for (const auto& use : document.uses) lines.insert(use.line);
  for (const auto& module : document.modules) lines.insert(module.line);
  for (const auto& item : document.items) lines.insert(item.line);
  for (const auto& update : document.agents) lines.insert(update.line);
  return lines;
}

}  // namespace

Expectations Expectations::read(std::string_view source) {
  Expectations found;
  std::set<std::size_t> starts = item_lines(source);
  std::size_t line = 0;
  std::size_t item_line = 0;
  for (std::string_view text : base::lines(source)) {
    if (starts.contains(++line)) item_line = line;
    std::string_view comment =
        text.substr(sorvel::literal::find_bare(text, '#').value_or(text.size()));
    auto after = [&](std::string_view opening) {
      return base::trim(comment.substr(opening.size()));
    };
    if (comment.starts_with(steps_opening))
      found.steps = base::parse_int(after(steps_opening)).value();
    for (auto [opening, kind] : openings) {
      if (!comment.starts_with(opening)) continue;
      found.stated.push_back({kind, std::string(after(opening)), line, item_line});
    }
  }
  return found;
}

std::vector<Expectation> Expectations::about(std::size_t item_line, Kind kind) const {
  std::vector<Expectation> chosen;
  for (const Expectation& expected : stated) {
    if (expected.item_line == item_line && expected.kind == kind) chosen.push_back(expected);
  }
  return chosen;
}

}  // namespace test
