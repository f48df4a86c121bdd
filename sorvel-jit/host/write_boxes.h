// A kernel reports no box for a field that it writes, so its host works that out before the step.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-jit/vocabulary.h"
#include "sorvel/kernel/cone.h"
#include "sorvel/kernel/cut.h"

namespace sorvel_jit::host {

using sorvel::graph::Graph;
using sorvel::graph::NodeId;
using sorvel_eval::eval::Evaluator;
using sorvel_eval::eval::PortRef;

using sorvel::kernel::is_field;

/// The cheapest node that has the box of `node`, which is a field or the header of a `for`.
NodeId box_source(const Graph& graph, NodeId node);

/// The box of a field, or the one that a range, a List of axes or a box value states.
Result<IndexSpace> read_box(const Value& value);

/// The box of one write to a field port.
class WriteBox {
 public:
  /// Refuses a write whose box the graph does not tell.
  static Result<WriteBox> plan(const Graph& graph, const PortSlot& port, NodeId written);

  /// The box at the present ports; it has no sites when the write can only be `none`. It is worked
  /// out again only when a port that decides it has changed.
  Result<const IndexSpace*> now(const Graph& graph, Evaluator& evaluator);

  /// Whether a port that decides the box is one of `ports`.
  bool read_from_any(std::span<const PortRef> ports) const;

  /// Whether the box is that of the written port's own value, or its count of items: each step
  /// then writes the box that it found.
  bool keeps_its_box() const { return keeps_its_box_; }

 private:
  /// A port that decides the box, as it was when the box was worked out.
  struct Read {
    PortRef port;
    bool only_its_box;
    Value value{};                    ///< Absent where `box` stands for it.
    std::optional<IndexSpace> box{};  ///< The field itself is let go, so that its space is reused.

    /// Takes note of what the port holds now, and says whether that matters.
    bool has_changed(const Evaluator& evaluator);
  };

  void collect_reads(const Graph& graph);
  bool is_own_box(const Graph& graph) const;
  Result<IndexSpace> resolve(const Graph& graph, Evaluator& evaluator) const;

  std::string port_;
  std::size_t rank_ = 0;
  lower::BoxPlans plans_;
  std::optional<lower::BoxPlanId> plan_;  ///< None for a write of the literal `none`.
  std::vector<Read> reads_;
  std::optional<IndexSpace> box_;
  bool keeps_its_box_ = false;
};

}  // namespace sorvel_jit::host
