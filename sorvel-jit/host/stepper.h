// The kernel of one update, joined to the evaluator's ports.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "sorvel-jit/engine.h"
#include "sorvel-jit/host/write_boxes.h"

namespace sorvel_jit::host {

using sorvel::graph::AgentDef;
using sorvel::graph::Symbol;

/// The guard of an update, and the value of each write.
std::vector<NodeId> roots_of(const AgentDef& agent);

class Stepper {
 public:
  /// The kernel of `agents[index]`, or why the realization cannot take that update.
  static Result<Stepper> compile(const Graph& graph, std::span<const Symbol> symbols,
                                 std::span<const AgentDef> agents, std::size_t index,
                                 Realization realization);

  /// Gives the kernel the ports as they are now. It refuses a value that the kernel cannot take.
  Result<> load(const Evaluator& evaluator);

  /// Sizes the written fields and runs the kernel. The evaluator's ports stay as they are.
  Result<engine::Ending, engine::Failure> run(const Graph& graph, Evaluator& evaluator);

  /// Lands the writes of a completed run.
  Result<> commit(Evaluator& evaluator);

  const engine::Kernel& kernel() const { return *kernel_; }

 private:
  std::unique_ptr<engine::Kernel> kernel_;
  std::vector<PortRef> ports_;  ///< By slot.
  std::vector<std::pair<Slot, WriteBox>> boxes_;

  // For each write, in the update's order.
  std::vector<Slot> written_slots_;
  std::vector<PortRef> written_ports_;
  std::vector<Value> written_values_;
};

}  // namespace sorvel_jit::host
