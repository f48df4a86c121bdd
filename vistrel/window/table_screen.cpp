#include "vistrel/window/table_screen.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vistrel::window::table {
namespace {

namespace run_table = sorvel_eval::table;
using sorvel::pretty::Face;

struct FilterWord {
  std::string_view word;
  run_table::Filter filter;
};

const FilterWord filters[] = {
    {"computed", {run_table::Filter::Computed}},
    {"named", {run_table::Filter::Named}},
    {"materialized", {run_table::Filter::Materialized}},
    {"hosted", {run_table::Filter::WithStatus, false, run_table::Status::Hosted}},
    {"refused", {run_table::Filter::WithStatus, false, run_table::Status::Refused}},
    {"deferred", {run_table::Filter::WithStatus, false, run_table::Status::Deferred}},
    {"display", {run_table::Filter::Display, true}},
    {"faithful", {run_table::Filter::Display, false}},
    {"all", {run_table::Filter::All}},
};

struct SortWord {
  std::string_view word;
  run_table::Sort sort;
};

const SortWord sorts[] = {{"cost", run_table::Sort::Cost},
                          {"node", run_table::Sort::Node},
                          {"name", run_table::Sort::Name}};

const Color& face_ink(Face face, const Chrome& palette) {
  switch (face) {
    case Face::Ident:
    case Face::Good:
    case Face::Info: return palette.accent;
    case Face::Plain:
    case Face::Dim: return palette.dim;
    case Face::Error: return palette.err;
    case Face::Warn: return palette.warn;
    case Face::Strong:
    case Face::Number:
    case Face::Literal:
    case Face::Blue: return palette.fg;
  }
  return palette.fg;
}

void draw_line(Canvas& canvas, const sorvel::pretty::Line& line, const Chrome& palette, double left,
               double top, double column) {
  std::size_t characters = 0;
  for (const sorvel::pretty::Span& span : line.spans) {
    bool blank = std::ranges::all_of(span.text, [](char byte) { return byte == ' '; });
    if (!blank) {
      canvas.run_mono(span.text, face_ink(span.face, palette), text_size,
                      left + characters * column, top, 0, 0);
    }
    characters += sorvel::pretty::Line::of(Face::Plain, span.text).width();
  }
}

}  // namespace

void TableState::next_filter() {
  filter = (filter + 1) % std::size(filters);
  scroll = 0;
  carry = 0;
}

void TableState::next_sort() {
  sort = (sort + 1) % std::size(sorts);
  scroll = 0;
  carry = 0;
}

TableView paint_table(Canvas& canvas, const TableState& state, const Chrome& palette, double width,
                      double height) {
  double scale = canvas.scale();
  Panel geometry = panel(width, height, scale);
  const Rect& area = geometry.rect;
  double pad = geometry.pad, line = geometry.line, band = footer_height * scale;
  TableView view{area};
  if (2 * line + 2 * band + 2 * pad > area.height()) return view;

  canvas.fill(palette.panel, area);
  canvas.fill(palette.band, Rect{0, area.y0, width, area.y0 + band});
  canvas.fill(palette.band, Rect{0, area.y1 - band, width, area.y1});
  canvas.run_mono("diagnostic table", palette.dim, text_size, pad, area.y0 + band / 2, 0, 0.5);
  const SortWord& sort = sorts[state.sort % std::size(sorts)];
  const FilterWord& filter = filters[state.filter % std::size(filters)];
  Rect sort_chip = chip(canvas, sort.word, palette.chip, palette.fg, width - pad,
                        area.y0 + 3 * scale, area.y0 + 23 * scale);
  Rect filter_chip = chip(canvas, filter.word, palette.chip, palette.fg, sort_chip.x0 - 8 * scale,
                          area.y0 + 3 * scale, area.y0 + 23 * scale);
  view.chips = {{sort_chip, TableAct::NextSort}, {filter_chip, TableAct::NextFilter}};

  std::vector<run_table::Row> rows = state.rows.view(filter.filter, sort.sort);
  sorvel::pretty::Doc lines = run_table::render(rows);
  double column = canvas.measure_mono("0", text_size).width;
  double body_top = area.y0 + band + pad, body_bottom = area.y1 - band - pad;
  std::size_t visible = std::max<std::size_t>(std::floor((body_bottom - body_top) / line), 1);
  std::size_t data_visible = visible - 1;
  std::size_t data = lines.lines.empty() ? 0 : lines.lines.size() - 1;
  std::uint64_t first =
      std::min<std::uint64_t>(state.scroll, data > data_visible ? data - data_visible : 0);
  std::size_t end = std::min<std::size_t>(data, first + data_visible);
  view.first = first;

  canvas.push_clip(Rect{0, body_top, width - pad - 3 * scale, body_bottom});
  if (!lines.lines.empty()) draw_line(canvas, lines.lines[0], palette, pad, body_top, column);
  for (std::size_t at = first + 1; at <= end; ++at) {
    double y = body_top + line * static_cast<double>(at - first);
    draw_line(canvas, lines.lines[at], palette, pad, y, column);
  }
  canvas.pop_clip();

  double track_top = body_top + line, track = body_bottom - track_top;
  if (visible > 1 && data_visible < data && track > 0) {
    Rect thumb{width - pad - 3 * scale, track_top + 1.0 * first / data * track, width - pad,
               track_top + 1.0 * end / data * track};
    double radius = std::min(1.5 * scale, std::min(thumb.width(), thumb.height()) / 2);
    canvas.fill(palette.rule, platform::vector::RoundedRect{thumb, radius});
  }
  canvas.run_mono(run_table::summary(rows.size(), state.rows), palette.dim, text_size, pad,
                  area.y1 - band / 2, 0, 0.5);
  return view;
}

}  // namespace vistrel::window::table
