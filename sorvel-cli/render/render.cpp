#include "sorvel-cli/render/render.h"
#include "sorvel-cli/render/json.h"

#include <algorithm>

#include "base/json.h"
#include "base/match.h"
#include "base/text.h"
#include "sorvel/present/literal.h"
#include "sorvel/present/pretty.h"

namespace sorvel_cli::render {
namespace {

namespace pretty = sorvel::pretty;
using pretty::Face;
using sorvel::value::Value;

constexpr std::string_view error_word = "error";

std::string on_one_line(std::string text) {
  std::ranges::replace_if(
      text, [](char c) { return c == '\t' || c == '\n'; }, ' ');
  return text;
}

pretty::Line pretty_cell(const Cell& cell) {
  return base::match(
      cell.content, [](const Value& value) { return pretty::one_line(value); },
      [](Cell::Error) { return pretty::Line::of(Face::Error, error_word); },
      [](const Cell::Text& text) {
        return pretty::Line::of(text.text == error_word ? Face::Error : Face::Plain, text.text);
      });
}

std::string pretty_row(std::span<const Cell> row, const sorvel::term::Ink& ink) {
  pretty::Line line;
  for (const Cell& cell : row) {
    if (&cell != row.data()) line.push(Face::Plain, "  ");
    line.push(Face::Strong, cell.name).push(Face::Plain, " ").join(pretty_cell(cell));
  }
  return sorvel::term::ansi(sorvel::term::escape_controls(std::move(line)), ink);
}

std::string json_member(const Cell& cell) {
  return base::json_quote(cell.name) + ": " +
         base::match(
             cell.content, [](const Value& value) { return json(value).text; },
             [](Cell::Error) { return std::string("null"); },
             [](const Cell::Text& text) { return base::json_quote(text.text); });
}

std::string tabbed_row(std::span<const Cell> row, std::string (*spell)(const Value&)) {
  return base::join(row, "\t", [&](const Cell& cell) {
    return base::match(
        cell.content, [&](const Value& value) { return spell(value); },
        [](Cell::Error) { return std::string(error_word); },
        [](const Cell::Text& text) { return text.text; });
  });
}

std::string tsv_cell(const Value& value) {
  return value.is_absent() || value.is_none() ? "" : tsv(value);
}

std::string literal_cell(const Value& value) {
  std::optional<std::string> spelled = sorvel::literal::value_literal(value);
  return spelled ? *spelled : plain(value);
}

}  // namespace

std::string plain(const Value& value) { return on_one_line(pretty::one_line(value).plain()); }

Result<std::string> literal(const Value& value) {
  if (auto spelled = sorvel::literal::value_literal(value)) return *spelled;
  return base::fail(
      "{} has no literal spelling — the `pretty` register describes it, and `--format json` reads "
      "it",
      value.type_name());
}

std::string trace_row(std::span<const Cell> row, Format format, const sorvel::term::Ink& ink) {
  switch (format) {
    case Format::Pretty: return pretty_row(row, ink);
    case Format::Json: return "{" + base::join(row, ", ", json_member) + "}";
    case Format::Tsv: return tabbed_row(row, tsv_cell);
    case Format::Literal: return tabbed_row(row, literal_cell);
  }
  base::unreachable("a format has no row form");
}

}  // namespace sorvel_cli::render
