// Steps the batches of a document's updates, each on the engine that the run's strategy gives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/eval/step.h"
#include "sorvel-eval/report/table.h"
#include "sorvel-jit/vocabulary.h"
#include "sorvel/graph/strategy.h"

namespace sorvel_jit::host {

using sorvel::graph::AgentDef;
using sorvel::graph::Graph;
using sorvel::graph::Symbol;
using sorvel::strategy::automatic;
using sorvel::strategy::Engine;
using sorvel_eval::eval::Evaluator;
using sorvel_eval::eval::agent::Step;

/// The width at which a run computes under the precision that its plan states. It refuses f16.
Result<Width> run_width(std::optional<Width> precision);

/// Why work that would repay the compiled module runs on bytecode under `auto`.
std::string runs_on_bytecode(std::string_view refusal);

/// What the user is told of the engines that a run chose, since it was last drained. For one
/// thread at a time.
class Disclosures {
 public:
  void disclose(std::string sentence);

  /// A reason that much work meets, as a module that cannot be loaded, is told only once.
  void disclose_once(const std::string& reason, std::string sentence);

  std::vector<std::string> drain();

 private:
  std::vector<std::string> sentences_;
  std::vector<std::string> reasons_;
};

/// The batches of one elaboration. For one thread at a time, which may bring any evaluator of that
/// elaboration to each step.
class Kernels {
 public:
  /// `precision` has passed `run_width`.
  Kernels(Engine engine, std::optional<Width> precision, std::size_t batch_count);
  Kernels(Kernels&&) noexcept;
  Kernels& operator=(Kernels&&) noexcept;
  ~Kernels();

  /// Fires the update at `index`, which is realized on its first step. A failure is a sentence that
  /// opens with the update's line, and commits nothing. Under a named engine, a batch that the
  /// engine cannot take fails with the reason, or with the evaluator's own failure of the step
  /// where there is one; under `auto` the evaluator steps it. A step that the kernel fails is
  /// stepped again by the evaluator, which gives the values or words the failure.
  Result<Step> step(const Graph& graph, std::span<const Symbol> symbols,
                    std::span<const AgentDef> agents, Evaluator& evaluator, std::size_t index);

  /// Fires the update at `index` up to `most` times in a row on its kernel, as `step` would, and
  /// answers how many committed (see `schedule::Driver::fire_run`). A batch that is not yet
  /// realized or that has no kernel fires none; one that may still move to another engine stops
  /// where the choice is weighed again, and fires none at such a step, which `step` then takes.
  std::uint64_t run(const Graph& graph, Evaluator& evaluator, std::size_t index, std::uint64_t most,
                    bool until_repeat);

  /// Takes the batch's last step off its count of runs (see `schedule::Driver::retract`).
  void retract(std::size_t index);

  /// Says that the run is to take this many steps in all, as `--steps` does. A batch that will then
  /// repay a module goes to it at once, and does not first earn it on bytecode.
  void expect_steps(std::uint64_t steps);

  /// Rises whenever a batch is realized or moves to another engine, and so `batches` has news.
  std::uint64_t realizations() const { return realizations_; }

  /// A row for each batch that has been realized, in the order of the updates. `times` holds the
  /// step time of each update, or is empty when they were not measured.
  std::vector<sorvel_eval::table::Batch> batches(
      std::span<const AgentDef> agents, std::span<const std::chrono::nanoseconds> times) const;

  /// What the user should be told since this was last called: that a batch runs on another engine
  /// than the one named, and why.
  std::vector<std::string> drain_disclosures();

 private:
  class Batch;

  Engine engine_;
  std::optional<Width> precision_;
  std::vector<std::unique_ptr<Batch>> batches_;  ///< Null until the update's first step.
  Disclosures disclosures_;
  std::uint64_t expected_steps_ = 0;
  std::uint64_t realizations_ = 0;
};

}  // namespace sorvel_jit::host
