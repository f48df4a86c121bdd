// A snapshot of what a run did: its updates, its kernels and, when profiling, its bindings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-cli/document/document.h"
#include "sorvel-cli/readout/vocabulary.h"

namespace sorvel_jit::nodes {
struct Report;
}

namespace sorvel_cli::readout {

struct ExecutionBatch {
  std::size_t index = 0;  ///< Among the document's updates. The report leaves it out.
  std::string label;
  std::size_t line = 0;
  std::string status;  ///< "ready", "running", "asleep", "held", "finished" or "failed".
  std::string engine;  ///< "evaluator", or that of its kernel.
  std::string precision;
  std::uint64_t committed_steps = 0;
  std::optional<std::uint64_t> largest_output_sites{};
  std::optional<std::chrono::nanoseconds> setup_seconds{};
  std::optional<std::chrono::nanoseconds> inclusive_step_seconds{};
  std::optional<std::uint64_t> code_bytes{};
  std::optional<std::string> interpretation_reason{};
};

/// The kernel of a derived node. The time that it runs is not measured.
struct ExecutionKernel {
  std::uint64_t id = 0;
  std::string label;
  std::optional<std::uint64_t> line{};
  std::string engine;
  std::string precision;
  std::uint64_t launches = 0;
  std::uint64_t successful_runs = 0;
  std::uint64_t builds = 0;
  std::uint64_t instance_refits = 0;
  bool instance_cached = false;
  std::vector<std::size_t> output_shape{};
  std::uint64_t output_sites = 0;
  std::chrono::nanoseconds setup_seconds{};
  std::uint64_t code_bytes = 0;
};

/// A binding in the profile.
struct Sym {
  std::string symbol;
  std::uint64_t demands = 0;  ///< Those that the memo answered are among them.
  std::chrono::nanoseconds inclusive_seconds{};
  std::optional<std::uint64_t> value_bytes{};
  std::optional<std::string_view> storage{};  ///< "host" or "device".
};

struct Execution {
  std::vector<ExecutionBatch> updates{};
  std::vector<ExecutionKernel> kernels{};
  std::vector<Sym> symbols{};
};

/// The snapshot without its symbols. Fill in each batch's `sites` first (see `table::widest`).
Execution execution_of(std::span<const table::Batch> batches,
                       std::span<const sorvel_jit::nodes::Report> kernels);

/// The user's bindings that the evaluator's tally has counted, in the order of the document.
std::vector<Sym> symbol_rows(const document::Document& document, const Evaluator& evaluator);
std::vector<Sym> symbol_rows_for(std::span<const sorvel::graph::Symbol> symbols,
                                 std::size_t last_line, const Evaluator& evaluator);

/// The text of a `--report` file: the fields under their names, and durations in seconds.
std::string report_json(const Execution& execution);

}  // namespace sorvel_cli::readout
