#include "sorvel-eval/report/table_view.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/contains.h"
#include "base/utf8.h"
#include "sorvel-eval/report/units.h"
#include "sorvel/present/term.h"
#include "sorvel/value/fmt.h"

namespace sorvel_eval::table {
namespace {

namespace pretty = sorvel::pretty;
using pretty::Face;
using pretty::Line;

constexpr std::string_view heads[] = {"node",  "head", "class",   "status",  "realization",
                                      "sites", "cone", "readers", "compile", "note"};

/// The characters of the longest name that is shown whole.
constexpr std::size_t longest_name = 22;

auto cost(const Row& row) {
  return std::tuple(row.time.value_or(row.compile.value_or(Duration())), row.sites.value_or(0),
                    row.cone);
}

bool comes_before(const Row& a, const Row& b, Sort sort) {
  if (sort == Sort::Cost && cost(a) != cost(b)) return cost(a) > cost(b);
  if (sort == Sort::Name && a.name != b.name) return !b.name || (a.name && *a.name < *b.name);
  return a.key() < b.key();
}

/// The end of a long name is what tells it from its neighbours.
Line name_cell(const Row& row) {
  if (!row.name) return Line::of(Face::Dim, base::format("{}", row.node));
  std::string name = sorvel::term::escape_controls(*row.name);
  std::size_t length = base::utf8::count(name);
  if (length > longest_name) {
    name.replace(0, base::utf8::prefix(name, length - (longest_name - 1)).size(), "…");
  }
  return Line::of(Face::Strong, name);
}

Line status_cell(Status status) {
  Face face = status == Status::Compiled  ? Face::Ident
              : status == Status::Refused ? Face::Error
                                          : Face::Dim;
  return Line::of(face, word(status));
}

Line realization_cell(const Row& row) {
  Line cell = Line::of(Face::Ident, row.realization.value_or(""));
  if (row.runs > 0)
    cell.push(Face::Dim, base::format("{}×{}", row.realization ? " " : "", row.runs));
  return cell;
}

/// Sites, cone, readers and compile time.
using Numbers = std::array<std::string, 4>;

Numbers numbers_of(const Row& row) {
  return {row.sites ? std::to_string(*row.sites) : "", std::to_string(row.cone),
          std::to_string(row.readers),
          row.compile ? sorvel::fmt::fixed(seconds(*row.compile) * 1e3, 1) + " ms" : ""};
}

Line number_cell(std::string_view text, std::size_t width) {
  Line cell;
  if (!text.empty()) cell.pad_to(width - text.size()).push(Face::Number, text);
  return cell;
}

}  // namespace

bool Filter::holds(const Row& row) const {
  switch (kind) {
    case All: return true;
    case Computed:
      return row.batch ||
             !base::is_among(row.head, {"slot", "mark", "absent", "poison", "literal"});
    case Named: return row.name.has_value();
    case Display: return row.display == display;
    case WithStatus: return row.status == status;
    case Materialized:
      return !row.batch && (row.status == Status::Landed || row.status == Status::Interpreted ||
                            row.status == Status::Hosted);
    case Sites: return row.sites && *row.sites >= sites;
  }
  base::unreachable("there is no such filter");
}

std::vector<Row> Table::view(const Filter& filter, Sort sort) const {
  std::vector<Row> kept;
  for (const Row& row : rows) {
    if (filter.holds(row)) kept.push_back(row);
  }
  std::ranges::stable_sort(kept,
                           [sort](const Row& a, const Row& b) { return comes_before(a, b, sort); });
  return kept;
}

pretty::Doc render(std::span<const Row> rows) {
  std::vector<Numbers> numbers;
  std::array<std::size_t, std::tuple_size_v<Numbers>> widths{};
  for (const Row& row : rows) {
    numbers.push_back(numbers_of(row));
    for (std::size_t j = 0; j < widths.size(); ++j) {
      widths[j] = std::max(widths[j], numbers.back()[j].size());
    }
  }

  std::vector<pretty::Row> lines(1);
  for (std::string_view head : heads) lines.front().push_back(Line::of(Face::Dim, head));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    pretty::Row cells = {name_cell(row), Line::of(Face::Ident, row.head),
                         Line::of(Face::Dim, row.display ? "display" : "faithful"),
                         status_cell(row.status), realization_cell(row)};
    for (std::size_t j = 0; j < widths.size(); ++j) {
      cells.push_back(number_cell(numbers[i][j], widths[j]));
    }
    cells.push_back(Line::of(Face::Dim, sorvel::term::escape_controls(row.note.value_or(""))));
    lines.push_back(std::move(cells));
  }
  return pretty::columns(std::move(lines), 2);
}

std::string summary(std::size_t shown, const Table& table) {
  auto in = [&](Status status) { return std::ranges::count(table.rows, status, &Row::status); };
  std::size_t updates =
      std::ranges::count_if(table.rows, [](const Row& row) { return row.batch.has_value(); });
  return base::format("{} of {}{} shown — {}{} hosted, {} refused, {} deferred", shown,
                      pretty::plural(table.rows.size() - updates, "live node"),
                      updates ? " and " + pretty::plural(updates, "update batch") : "",
                      updates ? base::format("{} compiled, ", in(Status::Compiled)) : "",
                      in(Status::Hosted), in(Status::Refused), in(Status::Deferred));
}

}  // namespace sorvel_eval::table
