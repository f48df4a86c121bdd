// The kernel of one update, joined to the evaluator's ports.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "sorvel-jit/engine.h"
#include "sorvel-jit/host/write_boxes.h"
#include "sorvel/kernel/cut.h"

namespace sorvel_jit::host {

using sorvel::graph::AgentDef;
using sorvel::graph::Symbol;

/// The guard of an update, and the value of each write.
std::vector<NodeId> roots_of(const AgentDef& agent);

class Stepper {
 public:
  /// The kernel of `agents[index]`, or why the realization cannot take that update. On bytecode
  /// and wasm it takes each steady field of the update's cone, as the evaluator computes it at its
  /// own width, in place of computing it at every step.
  static Result<Stepper> compile(const Graph& graph, std::span<const Symbol> symbols,
                                 std::span<const AgentDef> agents, std::size_t index,
                                 Realization realization, Evaluator& evaluator);

  /// Gives the kernel the ports as they are now, and the steady fields as the evaluator holds them,
  /// which it computes where it has forgotten them. It refuses a value that the kernel cannot take.
  Result<> load(const Graph& graph, Evaluator& evaluator);

  /// Sizes the written fields and runs the kernel. The evaluator's ports stay as they are.
  Result<engine::Ending, engine::Failure> run(const Graph& graph, Evaluator& evaluator);

  /// Lands the writes of a completed run.
  Result<> commit(Evaluator& evaluator);

  /// Runs up to `most` steps, each given what the one before wrote, and lands the writes of the
  /// last. It stops short of a step that `run` and `commit` would not complete, and, when
  /// `until_repeat`, of one that writes what the written ports hold. Answers how many steps it
  /// landed: none where the evaluator would not hold the writes as they are given, where the box
  /// of a write moves with what the update writes, or where the fields it writes are too large
  /// for a run to pay for the copy of them that it holds.
  std::uint64_t run_ahead(const Graph& graph, Evaluator& evaluator, std::uint64_t most,
                          bool until_repeat);

  const engine::Kernel& kernel() const { return *kernel_; }

  /// The values that the evaluator supplies beside the ports.
  std::span<const lower::Cut> cuts() const { return cuts_; }

 private:
  bool holds_as_given(Evaluator& evaluator);

  /// The steps of `run_ahead` in one call of the kernel, where it can take them so: each written
  /// field keeps the box that the evaluator holds it over, and a step over them, of any count of
  /// sites, is too short to be shared out over threads. None where it cannot.
  std::optional<std::uint64_t> run_steps(const Graph& graph, Evaluator& evaluator,
                                         std::uint64_t most, bool until_repeat);

  /// What the evaluator is to hold of the `write`th write: a List where the document writes one
  /// whole, which the kernel writes as a field of a site for each item.
  Value handed_back(std::size_t write, Value written) const;

  /// One step of `run_ahead`, after which `ahead_` holds what it wrote.
  bool step_ahead(const Graph& graph, Evaluator& evaluator, bool until_repeat);

  std::unique_ptr<engine::Kernel> kernel_;
  std::vector<PortRef> ports_;  ///< By slot, before those of the cuts.
  std::vector<lower::Cut> cuts_;
  std::vector<Slot> cut_slots_;  ///< Of each cut.
  std::vector<std::pair<Slot, WriteBox>> boxes_;

  // For each write, in the update's order.
  std::vector<Slot> written_slots_;
  std::vector<PortRef> written_ports_;
  std::vector<Value> written_values_;
  std::vector<bool> written_lists_;
  std::vector<Value> ahead_;  ///< What the written ports hold during `run_ahead`.
  bool boxes_move_ = false;   ///< The box of a write is decided by a port that the update writes.
};

}  // namespace sorvel_jit::host
