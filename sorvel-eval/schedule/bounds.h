// Where an advance of the schedule ends, besides running out of work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::schedule {

using sorvel::graph::Graph;
using sorvel::graph::NodeId;

/// `--until X=V`: met where X reaches V, or steps over it between two readings. Values that are no
/// numbers meet only by being equal.
struct Arrival {
  std::string label;  ///< The argument as it was written.
  NodeId left;
  NodeId right;
  std::optional<std::int8_t> start{};  ///< The sign of X − V when that was first decided.
};

/// `--while G`: ends the run where G reads false.
struct Guard {
  std::string label;
  NodeId node;
};

/// An Int, a Real or a single Rational as a 64-bit float, as bounds, clocks and plans read numbers.
std::optional<double> number_of(const Value& value);

enum class Reached : std::uint8_t { Nothing, Arrival, GuardFalse };

/// A bound that meets an absent value is undecided: it is passed over for that reading.
struct Bounds {
  std::optional<std::uint64_t> steps{};  ///< Committed batches, counted anew in each advance.
  std::optional<double> budget{};        ///< Seconds of the run's clock for one advance.
  std::vector<Arrival> arrivals{};
  std::vector<Guard> guards{};
  /// The label of the first bound that the last test which reached nothing found undecided.
  std::optional<std::string> undecided{};

  /// Notes on which side each arrival starts, and refuses a guard that is no truth. Call it once,
  /// before the first advance.
  Result<> begin(const Graph& graph, eval::Evaluator& evaluator);

  /// The first bound that is met: arrivals in order, then guards.
  Result<Reached> reached(const Graph& graph, eval::Evaluator& evaluator);
};

}  // namespace sorvel_eval::schedule
