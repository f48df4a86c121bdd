#include "sorvel-cli/readout/account_tables.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/checked.h"
#include "base/contains.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/readout/update_table.h"
#include "sorvel-eval/report/units.h"

namespace sorvel_cli::readout {
namespace {

using enum pretty::Align;

constexpr const char* missing = "—";

/// A table whose columns come and go: each row gives every cell, and the shown ones are kept.
struct Column {
  Head head;
  bool shown = true;
};

pretty::Doc grid_of(std::span<const Column> columns, std::vector<GridRow> rows, std::size_t width,
                    Budget budget) {
  std::vector<Head> heads;
  for (const Column& column : columns) {
    if (column.shown) {
      heads.push_back(column.head);
    } else {
      for (GridRow& row : rows) row.erase(row.begin() + heads.size());
    }
  }
  return report_grid_styled(heads, std::move(rows), width, budget);
}

std::string dispatch_of(const ExecutionBatch& batch) {
  return batch.engine == "evaluator" ? batch.engine : batch.engine + " " + batch.precision;
}

std::string engine_of(const ExecutionKernel& kernel) {
  return kernel.engine + " " + kernel.precision;
}

bool is_quiet(const ExecutionBatch& batch) {
  return base::is_among(batch.status, {"", "running", "finished"});
}

GridRow update_row(const ExecutionBatch& batch) {
  return {{batch.label},
          {is_quiet(batch) ? missing : batch.status,
           batch.status == "failed" ? Face::Error : Face::Dim},
          {std::to_string(batch.line)},
          {grouped(batch.committed_steps)},
          {batch.inclusive_step_seconds ? table::span(*batch.inclusive_step_seconds) : missing},
          {dispatch_of(batch)}};
}

std::string shape_text(std::span<const std::size_t> shape) {
  if (shape.empty()) return missing;
  return "[" + base::join(shape, " × ", [](std::size_t n) { return std::to_string(n); }) + "]";
}

/// The columns of the table of symbols, of which a narrow terminal gets the first three or four.
class ProfileLayout {
 public:
  ProfileLayout(std::span<const Sym> symbols, std::size_t width) : width_(width) {
    for (const Sym& symbol : symbols) {
      GridRow row = cells(symbol);
      for (std::size_t j = 1; j < row.size(); ++j) {
        widths_[j] = std::max(widths_[j], base::utf8::display_width(row[j].text));
      }
    }
    while (widths_.size() > fewest_columns && name_room() < ample_names) widths_.pop_back();
    widths_[0] = std::max<std::size_t>(name_room(), 1);
  }

  bool is_whole() const { return widths_.size() == std::size(all_heads); }

  pretty::Doc heading() const {
    if (is_stacked()) return {};
    return {{grid_line(heads(), widths_, head_row(heads())), rule(width_)}};
  }

  pretty::Doc lines(const Sym& symbol, Budget budget) const {
    pretty::Doc block;
    GridRow row = cells(symbol);
    if (is_stacked()) {
      report_line(block,
                  base::format("{} · {} demands · {}", row[0].text, row[1].text, row[2].text),
                  Face::Plain, 0, width_);
      return block;
    }
    std::string name = budget ? ellipsized(symbol.symbol, widths_[0]) : symbol.symbol;
    while (!name.empty()) {
      row[0].text = cell_prefix(name, widths_[0]);
      name.erase(0, row[0].text.size());
      block.push(grid_line(heads(), widths_, row));
      row = GridRow(row.size());
    }
    return block;
  }

 private:
  static constexpr Head all_heads[] = {{"symbol", Left},
                                       {"demands", Right},
                                       {"incl. time", Right},
                                       {"value size", Right},
                                       {"storage", Left}};
  static constexpr std::size_t fewest_columns = 3;
  static constexpr std::size_t ample_names = 12;
  static constexpr std::size_t narrowest_names = 6;

  static GridRow cells(const Sym& symbol) {
    return {{symbol.symbol},
            {grouped(symbol.demands)},
            {table::span(symbol.inclusive_seconds)},
            {symbol.value_bytes ? held(*symbol.value_bytes) : missing},
            {std::string(symbol.storage.value_or(missing))}};
  }

  std::size_t name_room() const {
    std::size_t taken = 0;
    for (std::size_t j = 1; j < widths_.size(); ++j) taken += 2 + widths_[j];
    return base::saturating_sub(width_, taken);
  }

  bool is_stacked() const { return widths_[0] < narrowest_names; }
  std::span<const Head> heads() const { return {all_heads, widths_.size()}; }

  std::size_t width_;
  std::vector<std::size_t> widths_ = {0, 9, 12, 11, 8};
};

/// What the columns that did not fit would have said.
std::string hidden_cells(const Sym& symbol) {
  return base::format("{} · value size {} · storage {}", symbol.symbol,
                      symbol.value_bytes ? held(*symbol.value_bytes) : "unmeasured",
                      symbol.storage.value_or("unmeasured"));
}

}  // namespace

std::string grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t end = digits.size(); end > 3; end -= 3) digits.insert(end - 3, ",");
  return digits;
}

std::string counted(std::uint64_t count, std::string_view noun) {
  return base::counted(grouped(count), noun);
}

pretty::Doc updates_doc(std::span<const ExecutionBatch> batches, std::size_t width, Budget budget) {
  pretty::Doc block;
  if (batches.empty()) {
    report_line(block, "updates · none recorded", Face::Blue, 0, width);
    return block;
  }
  std::string dispatch = dispatch_of(batches.front());
  bool alike = std::ranges::count(batches, dispatch, dispatch_of) == std::ssize(batches);
  report_line(block, alike ? "updates · " + dispatch : "updates", Face::Blue, 0, width);

  Column columns[] = {
      {{"update", Left}},      {{"status", Left}, !std::ranges::all_of(batches, is_quiet)},
      {{"line", Right}},       {{"commits", Right}},
      {{"incl. time", Right}}, {{"dispatch", Left}, !alike}};
  std::vector<GridRow> rows;
  for (const ExecutionBatch& batch : batches) rows.push_back(update_row(batch));
  Budget left = budget ? Budget(base::saturating_sub(*budget, block.lines.size())) : std::nullopt;
  block.extend(grid_of(columns, std::move(rows), width, left));

  if (!budget) report_line(block, "Inclusive times include child work.", Face::Dim, 0, width);
  cut_to(block, budget);
  return block;
}

std::vector<std::string> kernel_engines(std::span<const ExecutionKernel> kernels) {
  std::set<std::string> engines;
  for (const ExecutionKernel& kernel : kernels) engines.insert(engine_of(kernel));
  return {engines.begin(), engines.end()};
}

std::string kernel_heading(std::span<const ExecutionKernel> kernels, bool name_engines) {
  std::uint64_t calls = 0;
  for (const ExecutionKernel& kernel : kernels) calls += kernel.launches;
  std::string engines;
  if (name_engines && !kernels.empty())
    engines = " · " + base::join(kernel_engines(kernels), " + ");
  return base::format("compiled kernels{} · {} · {}", engines, counted(kernels.size(), "kernel"),
                      counted(calls, "call"));
}

std::vector<const ExecutionKernel*> kernel_rows(std::span<const ExecutionKernel> kernels) {
  std::vector<const ExecutionKernel*> rows;
  for (const ExecutionKernel& kernel : kernels) rows.push_back(&kernel);
  std::ranges::stable_sort(rows, [](const ExecutionKernel* a, const ExecutionKernel* b) {
    return std::tie(b->launches, a->id) < std::tie(a->launches, b->id);
  });
  return rows;
}

std::string kernel_name(const ExecutionKernel& kernel, std::span<const ExecutionKernel> all,
                        bool tell_apart) {
  constexpr std::string_view within = " in ";
  constexpr std::string_view field = "field ";
  std::string name = base::replace_all(kernel.label, "`", "");
  if (std::size_t split = name.find(within); split != name.npos) {
    std::string operation = name.substr(0, split);
    if (operation.starts_with(field)) operation.erase(0, field.size());
    name = base::format("{} / {}", name.substr(split + within.size()), operation);
  }
  if (tell_apart && std::ranges::count(all, kernel.label, &ExecutionKernel::label) > 1) {
    base::append(name, " #{}", kernel.id);
  }
  return name;
}

pretty::Doc kernel_table(std::span<const ExecutionKernel> kernels, std::size_t width,
                         Budget budget) {
  bool narrow = budget && width < 64;
  Column columns[] = {{{"source context / operation", Left}},
                      {{"id", Right}, !narrow},
                      {{"calls", Right}},
                      {{"last shape", Right}, !narrow},
                      {{"prep time", Right}, !narrow},
                      {{"code", Right}, !narrow},
                      {{"engine", Left}, kernel_engines(kernels).size() > 1}};
  std::vector<GridRow> rows;
  for (const ExecutionKernel* kernel : kernel_rows(kernels)) {
    rows.push_back({{kernel_name(*kernel, kernels, narrow)},
                    {base::format("#{}", kernel->id)},
                    {grouped(kernel->launches)},
                    {shape_text(kernel->output_shape)},
                    {table::span(kernel->setup_seconds)},
                    {held(kernel->code_bytes)},
                    {engine_of(*kernel)}});
  }
  return grid_of(columns, std::move(rows), width, budget);
}

pretty::Doc profile_table(std::span<const Sym> symbols, std::size_t width, Budget budget,
                          bool promise_full_table) {
  std::vector<Sym> sorted(symbols.begin(), symbols.end());
  std::ranges::stable_sort(sorted, [](const Sym& a, const Sym& b) {
    return std::tie(b.inclusive_seconds, a.symbol) < std::tie(a.inclusive_seconds, b.symbol);
  });
  ProfileLayout layout(sorted, width);

  pretty::Doc block;
  report_line(block, "symbols", Face::Blue, 0, width);
  block.extend(layout.heading());
  std::size_t left_out = sorted.size();
  for (const Sym& symbol : sorted) {
    pretty::Doc lines = layout.lines(symbol, budget);
    if (budget && block.lines.size() + lines.lines.size() >= *budget) break;
    block.extend(std::move(lines));
    --left_out;
  }

  if (budget) {
    std::string footer = left_out == 0
                             ? "demands include memo lookups"
                             : base::format("… {} more symbols{}", left_out,
                                            promise_full_table ? " · full table at stop" : "");
    block.push(pretty::Line::of(Face::Dim, cell_prefix(footer, width)));
    cut_to(block, budget);
    return block;
  }
  if (!layout.is_whole()) {
    for (const Sym& symbol : sorted) report_line(block, hidden_cells(symbol), Face::Dim, 0, width);
  }
  report_line(block,
              "demands include memo lookups; logical value bytes may share storage; cache hits "
              "unmeasured",
              Face::Dim, 0, width);
  return block;
}

}  // namespace sorvel_cli::readout
