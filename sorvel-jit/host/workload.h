// Estimates what a kernel costs, from the loops of its cone and the present sizes of their domains.
// The estimate only chooses an engine, so where the text does not tell a size it is guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-jit/engine.h"
#include "sorvel/kernel/cut.h"

namespace sorvel_jit::host {

class Workload {
 public:
  using Graph = sorvel::graph::Graph;
  using NodeId = sorvel::graph::NodeId;

  Workload(const Graph& graph, std::span<const NodeId> roots,
           std::span<const lower::Cut> cuts = {});

  /// It evaluates the headers of loops, and no field. The cuts must have current values.
  engine::Work measure(const Graph& graph, sorvel_eval::eval::Evaluator& evaluator) const;

 private:
  class Survey;

  /// The body of a `for` or a fold. The first stands for all that is computed once.
  struct Loop {
    std::size_t outer = 0;
    std::optional<std::uint64_t> rounds{};  ///< When they are the same at every run.
    std::optional<NodeId> header{};         ///< Else this tells them; else the largest input does.
    std::uint64_t single_operations = 0;
    std::uint64_t field_operations = 0;
  };

  std::vector<Loop> loops_;     ///< Each after the one around it.
  std::vector<NodeId> inputs_;  ///< The ports and the cuts.
};

}  // namespace sorvel_jit::host
