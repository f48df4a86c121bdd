#include "sorvel-cli/render/render.h"
#include "sorvel-cli/render/json.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/match.h"
#include "base/text.h"
#include "sorvel/present/literal.h"
#include "sorvel/present/pretty.h"
#include "sorvel/value/map.h"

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
             cell.content, [](const Value& value) { return json(value); },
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

void add_unreadable_members(const Value& value, std::vector<std::string>& left_out) {
  if (const Value::List* items = value.if_list()) {
    for (const Value& item : *items) add_unreadable_members(item, left_out);
  }
  const sorvel::value::MapVal* map = value.if_map();
  if (!map) return;
  for (std::size_t i = 0; i < map->size(); ++i) {
    Result<Value> entry = map->at(i);
    if (entry) {
      add_unreadable_members(*entry, left_out);
      continue;
    }
    // A Map met twice, as the items of a List may be, is told once.
    std::string why = base::format("`{}`: {}", map->key(i), entry.error());
    if (std::ranges::find(left_out, why) == left_out.end()) left_out.push_back(std::move(why));
  }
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

std::vector<std::string> unreadable_members(const Value& value) {
  std::vector<std::string> left_out;
  add_unreadable_members(value, left_out);
  return left_out;
}

std::optional<std::string> left_out_note(const Value& value) {
  std::vector<std::string> left_out = unreadable_members(value);
  if (left_out.empty()) return std::nullopt;
  return base::format("leaves out {} that cannot be read — {}",
                      base::counted(left_out.size(), "member"), base::join(left_out, "; "));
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
