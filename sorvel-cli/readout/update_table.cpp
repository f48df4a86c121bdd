#include "sorvel-cli/readout/update_table.h"

#include <algorithm>

#include "base/checked.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/readout/grid.h"
#include "sorvel-eval/report/table.h"
#include "sorvel-eval/report/units.h"
#include "sorvel/present/pretty.h"
#include "sorvel/value/read.h"

namespace sorvel_cli::readout {
namespace {

using pretty::Line;
using term::Status;
using enum pretty::Align;

constexpr Head update_heads[] = {{"engine", Left},  {"calls", Right}, {"sites", Right},
                                 {"site/s", Right}, {"time", Right},  {"compile", Right}};
constexpr Head port_heads[] = {
    {"class", Left}, {"port", Left}, {"value", Left}, {"bytes", Right}, {"home", Left}};

Line plain(std::string_view text) { return Line::of(Face::Plain, text); }

Line unknown_cell() { return Line::of(Face::Dim, unknown); }

/// The heads, a rule, and the rows, each line after `indent` spaces.
pretty::Doc ruled(std::span<const Head> heads, std::vector<pretty::Row> rows, std::size_t indent) {
  pretty::Row titles;
  std::vector<pretty::Align> alignments;
  for (const Head& head : heads) {
    titles.push_back(Line::of(Face::Dim, head.title));
    alignments.push_back(head.align);
  }
  rows.insert(rows.begin(), std::move(titles));
  pretty::Doc set = pretty::aligned(std::move(rows), 2, alignments);
  for (Line& line : set.lines) line = Line().pad_to(indent).join(std::move(line));
  set.lines.insert(set.lines.begin() + 1, rule(set.lines.front().width()));
  return set;
}

Line share_cell(double part, double elapsed) {
  if (!(elapsed > 0)) return plain(unknown);
  return plain(base::format("{:.0f}%", std::clamp(part / elapsed * 100, 0.0, 100.0)));
}

pretty::Row cells_of(const Update& update, double elapsed) {
  double seconds = table::seconds(update.time);
  double sites = update.sites.value_or(0);
  // A lone step is mostly warming up, and gives no rate.
  bool has_rate = update.calls >= 2 && sites > 0 && seconds > 0;
  return {plain(update.engine),
          plain(std::to_string(update.calls)),
          update.sites ? plain(std::to_string(*update.sites)) : unknown_cell(),
          has_rate ? plain(table::si(update.calls * sites / seconds)) : unknown_cell(),
          share_cell(seconds, elapsed),
          update.compile ? plain(table::span(*update.compile)) : unknown_cell()};
}

/// Unlike a paragraph of the account, a note never breaks a word.
void add_note(pretty::Doc& out, std::string_view note, std::size_t width) {
  constexpr std::size_t indent = 4;
  constexpr std::size_t least_room = 24;
  std::size_t room = std::max(base::saturating_sub(width, indent), least_room);
  std::string safe = term::escape_controls(note);
  Lines packed;
  for (std::string_view word : base::words(safe)) {
    if (packed.empty() || base::utf8::count(packed.back()) + 1 + base::utf8::count(word) > room) {
      packed.emplace_back(word);
    } else {
      packed.back().append(" ").append(word);
    }
  }
  for (const std::string& line : packed)
    out.push(Line::of(Face::Dim, std::string(indent, ' ') + line));
}

}  // namespace

void Update::realize(const table::Batch& batch, bool strict) {
  if (batch.compiled) {
    engine = base::format("{} {}", batch.compiled->engine(), batch.precision);
    compile = batch.compiled->compile_time;
    note.reset();
  } else {
    engine = "evaluator";
    note = batch.reason;
  }
  failed = strict && note;
}

std::vector<Update> update_rows(std::span<const std::string> names,
                                std::span<const table::Batch> batches, bool strict) {
  std::vector<Update> rows;
  for (const std::string& name : names) rows.push_back({name});
  for (const table::Batch& batch : batches) {
    if (batch.index >= rows.size()) continue;
    Update& row = rows[batch.index];
    row.realize(batch, strict);
    row.sites = batch.sites;
    row.calls = batch.runs;
    row.time = batch.step_time.value_or(table::Duration());
  }
  return rows;
}

pretty::Doc updates(std::span<const Update> rows, Status state, std::size_t width, double elapsed) {
  std::vector<pretty::Row> cells;
  double overhead = elapsed;
  for (const Update& row : rows) {
    cells.push_back(cells_of(row, elapsed));
    overhead -= table::seconds(row.time);
  }
  cells.push_back({plain("overhead"), {}, {}, {}, share_cell(overhead, elapsed), {}});

  pretty::Doc set = ruled(update_heads, std::move(cells), 2);
  auto line = set.lines.begin();
  pretty::Doc shown{{line[0], line[1]}};
  line += 2;
  for (const Update& row : rows) {
    Status status = row.failed ? Status::Fail : row.asleep ? Status::Ok : Status::Dot;
    shown.push(term::mark(status).push(Face::Blue, term::escape_controls(row.name)));
    shown.push(*line++);
    if (row.note) add_note(shown, *row.note, width);
  }
  // The run's mark takes the place of the indent.
  line->spans.erase(line->spans.begin());
  shown.push(term::mark(state).join(*line));
  return shown;
}

std::vector<Port> port_rows(const document::Document& document, const Evaluator& evaluator) {
  std::vector<Port> rows;
  for (const sorvel::graph::Symbol& symbol : document.symbols) {
    if (!symbol.port || !document.is_own(symbol)) continue;
    const sorvel::value::Value* value = evaluator.port(symbol.name);
    Port& row = rows.emplace_back(Port{symbol.name, symbol.port->state ? "state" : "port",
                                       value ? pretty::one_line(*value) : unknown_cell()});
    if (!value || value->is_view()) continue;
    row.bytes = sorvel::value::bytes(*value);
    row.home = sorvel::value::residence(*value);
  }
  return rows;
}

pretty::Doc ports(std::span<const Port> rows) {
  std::vector<pretty::Row> cells;
  for (const Port& row : rows) {
    cells.push_back({Line::of(Face::Dim, row.kind), Line::of(Face::Strong, row.name),
                     term::escape_controls(row.value),
                     row.bytes ? plain(held(*row.bytes)) : unknown_cell(),
                     row.home ? plain(*row.home) : unknown_cell()});
  }
  return ruled(port_heads, std::move(cells), 0);
}

std::string held(std::uint64_t bytes) {
  if (bytes < 1'000) return base::format("{} B", bytes);
  if (bytes < 1'000'000) return base::format("{:.1f} kB", bytes / 1e3);
  if (bytes < 1'000'000'000) return base::format("{:.1f} MB", bytes / 1e6);
  return base::format("{:.1f} GB", bytes / 1e9);
}

}  // namespace sorvel_cli::readout
