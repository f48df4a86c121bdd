#include "sorvel-cli/readout/grid.h"

#include <algorithm>

#include "base/checked.h"
#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace sorvel_cli::readout {
namespace {

namespace utf8 = base::utf8;
using pretty::Align;
using pretty::Line;
using utf8::display_width;

constexpr std::string_view gap = "  ";

/// With fewer columns for the names, rows become paragraphs.
constexpr std::size_t narrowest_names = 8;

std::vector<std::size_t> column_widths(std::span<const Head> heads, std::span<const GridRow> rows,
                                       std::size_t width) {
  std::vector<std::size_t> widths(heads.size());
  for (std::size_t j = 1; j < heads.size(); ++j) {
    widths[j] = display_width(heads[j].title);
    for (const GridRow& row : rows) widths[j] = std::max(widths[j], display_width(row[j].text));
    width = base::saturating_sub(width, widths[j] + gap.size());
  }
  widths[0] = std::max<std::size_t>(width, 1);
  return widths;
}

pretty::Doc stacked_row(std::span<const Head> heads, const GridRow& row, std::size_t width) {
  pretty::Doc block;
  report_line(block, row[0].text, Face::Strong, 0, width);
  std::vector<std::string> others;
  for (std::size_t j = 1; j < heads.size(); ++j) {
    std::string cell = base::format("{} {}", heads[j].title, row[j].text);
    if (row[j].face == Face::Error) {
      report_line(block, cell, Face::Error, 2, width);
    } else {
      others.push_back(std::move(cell));
    }
  }
  report_line(block, base::join(others, " · "), Face::Plain, 2, width);
  return block;
}

/// The first line of a wrapped name. It ends at white space, unless that wastes most of the line.
std::string_view first_piece(std::string_view name, std::size_t width) {
  std::string_view piece = cell_prefix(name, width);
  if (piece == name || utf8::is_white_space(utf8::decode(name, piece.size()).code)) return piece;
  for (std::size_t end = piece.size(); end > 0;) {
    utf8::Char last = utf8::decode_before(piece, end);
    if (end - last.bytes < piece.size() / 3) break;
    if (utf8::is_white_space(last.code)) return piece.substr(0, end);
    end -= last.bytes;
  }
  return piece;
}

pretty::Doc wide_row(std::span<const Head> heads, std::span<const std::size_t> widths, GridRow row,
                     Budget budget) {
  std::string name = budget ? ellipsized(row[0].text, widths[0]) : row[0].text;
  pretty::Doc block;
  do {
    row[0].text = first_piece(name, widths[0]);
    name.erase(0, row[0].text.size());
    block.push(grid_line(heads, widths, row));
    for (GridCell& cell : row) cell.text.clear();
  } while (!name.empty());
  return block;
}

}  // namespace

pretty::Doc report_grid_styled(std::span<const Head> heads, std::vector<GridRow> rows,
                               std::size_t width, Budget budget) {
  for (GridRow& row : rows) {
    for (GridCell& cell : row) cell.text = term::escape_controls(cell.text);
  }
  std::vector<std::size_t> widths = column_widths(heads, rows, width);
  bool wide = widths[0] >= narrowest_names;

  pretty::Doc grid;
  if (wide) {
    GridRow titles = head_row(heads);
    titles[0].text = cell_prefix(heads[0].title, widths[0]);
    grid.push(grid_line(heads, widths, titles));
    if (!budget) grid.push(rule(width));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pretty::Doc block =
        wide ? wide_row(heads, widths, rows[i], budget) : stacked_row(heads, rows[i], width);
    std::size_t kept_for_elision = i + 1 < rows.size();
    if (budget && grid.lines.size() + block.lines.size() + kept_for_elision > *budget) {
      std::string elision = base::format("… {} more · full detail at stop", rows.size() - i);
      grid.push(Line::of(Face::Dim, cell_prefix(elision, width)));
      break;
    }
    grid.extend(std::move(block));
  }
  cut_to(grid, budget);
  return grid;
}

void report_line(pretty::Doc& out, std::string_view text, Face face, std::size_t indent,
                 std::size_t width) {
  indent = std::min(indent, base::saturating_sub(width, 2));
  std::size_t room = std::max<std::size_t>(width - indent, 1);
  std::string line;
  std::size_t columns = 0;
  auto emit = [&] {
    if (!line.empty()) out.push(Line().pad_to(indent).push(face, line));
    line.clear();
    columns = 0;
  };
  auto add = [&](char32_t code) {
    if (columns + display_width(code) > room) emit();
    utf8::append(line, code);
    columns += display_width(code);
  };
  for (std::string_view raw_word : base::words(text)) {
    std::string word = term::escape_controls(raw_word);
    if (columns + 1 + display_width(word) > room) emit();
    if (!line.empty()) add(' ');
    for (char32_t code : utf8::Chars(word)) add(code);
  }
  emit();
}

std::string_view cell_prefix(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t columns = 0; end < text.size();) {
    utf8::Char next = utf8::decode(text, end);
    columns += display_width(next.code);
    if (columns > limit) break;
    end += next.bytes;
  }
  return text.substr(0, end);
}

std::string ellipsized(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return std::string(text);
  return base::format("{}…", cell_prefix(text, base::saturating_sub(width, 1)));
}

Line grid_line(std::span<const Head> heads, std::span<const std::size_t> widths,
               const GridRow& row) {
  Line line;
  for (std::size_t j = 0; j < heads.size(); ++j) {
    bool right = heads[j].align == Align::Right;
    Face face = row[j].face.value_or(j == 0 ? Face::Strong : right ? Face::Number : Face::Plain);
    std::string fill(base::saturating_sub(widths[j], display_width(row[j].text)), ' ');
    if (j > 0) line.push(Face::Plain, gap);
    if (right) line.push(Face::Plain, fill);
    line.push(face, row[j].text);
    if (!right) line.push(Face::Plain, fill);
  }
  return line;
}

GridRow head_row(std::span<const Head> heads) {
  GridRow titles;
  for (const Head& head : heads) titles.push_back({std::string(head.title), Face::Dim});
  return titles;
}

Line rule(std::size_t width) { return Line::of(Face::Dim, base::repeat("─", width)); }

void cut_to(pretty::Doc& block, Budget budget) {
  if (budget && block.lines.size() > *budget) block.lines.resize(*budget);
}

}  // namespace sorvel_cli::readout
