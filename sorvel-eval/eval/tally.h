// How often chosen nodes were asked for, and how long that took.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "sorvel/value/node_id.h"

namespace sorvel_eval::eval {

struct Count {
  std::uint64_t calls = 0;          ///< Those that the memo answered are among them.
  std::chrono::nanoseconds time{};  ///< With that of the evaluations it caused.
};

/// While it watches nothing, no clock is read.
struct Tally {
  std::chrono::nanoseconds total{};  ///< Of all requests, whether or not their nodes are watched.
  std::unordered_map<sorvel::graph::NodeId, Count> counts;

  /// Starts again from zero, with exactly these nodes.
  void watch(std::span<const sorvel::graph::NodeId> nodes);

  /// Zero for a node that is not watched.
  Count of(sorvel::graph::NodeId node) const;

  /// Adds the other's total, and its counts of the nodes that this one watches.
  void merge(const Tally& other);
};

}  // namespace sorvel_eval::eval
