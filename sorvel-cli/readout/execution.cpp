#include "sorvel-cli/readout/execution.h"

#include "base/json.h"
#include "base/text.h"
#include "sorvel-eval/report/units.h"
#include "sorvel-jit/nodes.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/read.h"

namespace sorvel_cli::readout {
namespace {

ExecutionBatch batch_row(const table::Batch& batch) {
  ExecutionBatch row{.index = batch.index,
                     .label = batch.title,
                     .line = batch.line,
                     .status = batch.runs == 0 ? "ready" : "running",
                     .engine = batch.compiled ? batch.compiled->engine() : "evaluator",
                     .precision = batch.precision,
                     .committed_steps = batch.runs,
                     .largest_output_sites = batch.sites,
                     .inclusive_step_seconds = batch.step_time,
                     .interpretation_reason = batch.reason};
  if (batch.compiled) {
    row.setup_seconds = batch.compiled->compile_time;
    row.code_bytes = batch.compiled->bytes;
  }
  return row;
}

ExecutionKernel kernel_row(const sorvel_jit::nodes::Report& kernel) {
  return {.id = kernel.node.index,
          .label = kernel.label,
          .line = kernel.line,
          .engine = kernel.engine,
          .precision = std::string(name(kernel.precision)),
          .launches = kernel.launches,
          .successful_runs = kernel.successful_runs,
          .builds = kernel.builds,
          .instance_refits = kernel.instance_refits,
          .instance_cached = kernel.instance_cached,
          .output_shape = kernel.output_shape,
          .output_sites = kernel.output_sites,
          .setup_seconds = kernel.setup,
          .code_bytes = kernel.code_bytes};
}

std::string json(std::string_view text) { return base::json_quote(text); }
std::string json(std::uint64_t count) { return std::to_string(count); }
std::string json(bool truth) { return truth ? "true" : "false"; }
std::string json(std::chrono::nanoseconds time) {
  return sorvel::fmt::round_trip(table::seconds(time));
}

std::string json(const std::vector<std::size_t>& shape) {
  return "[" + base::join(shape, ", ", [](std::size_t length) { return json(length); }) + "]";
}

template <class T>
std::string json(const std::optional<T>& value) {
  return value ? json(*value) : "null";
}

struct Member {
  template <class T>
  Member(std::string_view key, const T& value) : text(json(key) + ": " + json(value)) {}

  std::string text;
};

std::string object(std::initializer_list<Member> members) {
  return "{" + base::join(members, ", ", [](const Member& member) { return member.text; }) + "}";
}

std::string json(const ExecutionBatch& batch) {
  return object({{"label", batch.label},
                 {"line", batch.line},
                 {"status", batch.status},
                 {"engine", batch.engine},
                 {"precision", batch.precision},
                 {"committed_steps", batch.committed_steps},
                 {"largest_output_sites", batch.largest_output_sites},
                 {"setup_seconds", batch.setup_seconds},
                 {"inclusive_step_seconds", batch.inclusive_step_seconds},
                 {"code_bytes", batch.code_bytes},
                 {"interpretation_reason", batch.interpretation_reason}});
}

std::string json(const ExecutionKernel& kernel) {
  return object({{"id", kernel.id},
                 {"label", kernel.label},
                 {"line", kernel.line},
                 {"engine", kernel.engine},
                 {"precision", kernel.precision},
                 {"launches", kernel.launches},
                 {"successful_runs", kernel.successful_runs},
                 {"builds", kernel.builds},
                 {"instance_refits", kernel.instance_refits},
                 {"instance_cached", kernel.instance_cached},
                 {"output_shape", kernel.output_shape},
                 {"output_sites", kernel.output_sites},
                 {"setup_seconds", kernel.setup_seconds},
                 {"code_bytes", kernel.code_bytes}});
}

std::string json(const Sym& symbol) {
  return object({{"symbol", symbol.symbol},
                 {"demands", symbol.demands},
                 {"inclusive_seconds", symbol.inclusive_seconds},
                 {"value_bytes", symbol.value_bytes},
                 {"storage", symbol.storage}});
}

/// With a line for each row.
template <class Row>
std::string section(std::string_view key, const std::vector<Row>& rows) {
  std::string items = base::join(rows, ",", [](const Row& row) { return "\n    " + json(row); });
  return base::format("  {}: [{}{}]", json(key), items, rows.empty() ? "" : "\n  ");
}

}  // namespace

Execution execution_of(std::span<const table::Batch> batches,
                       std::span<const sorvel_jit::nodes::Report> kernels) {
  Execution execution;
  for (const table::Batch& batch : batches) execution.updates.push_back(batch_row(batch));
  for (const auto& kernel : kernels) execution.kernels.push_back(kernel_row(kernel));
  return execution;
}

std::vector<Sym> symbol_rows(const document::Document& document, const Evaluator& evaluator) {
  return symbol_rows_for(document.symbols, document.own_lines.value_or(SIZE_MAX), evaluator);
}

std::vector<Sym> symbol_rows_for(std::span<const sorvel::graph::Symbol> symbols,
                                 std::size_t last_line, const Evaluator& evaluator) {
  std::vector<Sym> rows;
  for (const sorvel::graph::Symbol& symbol : symbols) {
    sorvel_eval::eval::Count count = evaluator.tally.of(symbol.node);
    if (symbol.line > last_line || symbol.is_synthetic() || count.calls == 0) continue;
    Sym& row = rows.emplace_back(Sym{symbol.name, count.calls, count.time});
    const sorvel_eval::eval::EvalResult* result = evaluator.peek(symbol.node);
    if (!result || !*result || (*result)->is_view()) continue;
    row.value_bytes = sorvel::value::bytes(**result);
    row.storage = sorvel::value::residence(**result);
  }
  return rows;
}

std::string report_json(const Execution& execution) {
  return base::format("{{\n{},\n{},\n{}\n}}\n", section("updates", execution.updates),
                      section("kernels", execution.kernels), section("symbols", execution.symbols));
}

}  // namespace sorvel_cli::readout
