// Under which conditions a unit reads each of its nodes. A kernel computes both arms of an `if`,
// so these conditions guard whatever can fail in one.
//
// The level of a binder is its slot. The deepest level that a node reads is `Graph::deep_slot`.
#pragma once

#include <compare>
#include <span>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/cone.h"

namespace sorvel::kernel::lower {

/// Holds where the Bool value of `node` is `truth`.
struct Literal {
  NodeId node;
  bool truth;
  friend auto operator<=>(Literal, Literal) = default;
};

/// Ascending, without repeats. The empty one always holds; one may also contradict itself.
using Conjunction = std::vector<Literal>;

/// Holds where one of its conjunctions does. By default it always holds.
struct Arms {
  std::vector<Conjunction> conjunctions = {Conjunction()};  ///< Ascending, without repeats.
  bool exact = true;  ///< False once widened: it then also holds in places where it should not.

  /// The disjunction, absorbed. More than eight conjunctions widen to their common literals.
  Arms either(const Arms& other) const;
  /// The conjunction, absorbed. More than eight conjunctions widen to the disjunction.
  Arms both(const Arms& other) const;
  /// With one more literal in every conjunction.
  Arms and_lit(NodeId node, bool truth) const;

  friend auto operator<=>(const Arms&, const Arms&) = default;
};

/// Sorts a disjunction and shortens it: two conjunctions that differ in the truth of one literal
/// merge, and one that implies another is dropped.
void absorb(std::vector<Conjunction>& conjunctions);

using ArmMap = std::unordered_map<NodeId, Arms>;

/// The arms under which each of `nodes`, which ascend, is read. The `roots` among them are always
/// read, as is a node that none of them reads. A node's arms hold no literal of a deeper level.
ArmMap arm_guards(const Graph& graph, std::span<const NodeId> nodes, std::span<const NodeId> roots);

/// For each operand of `nodes` that must not be `none`, the arms under which that is so. A hold,
/// the arms of an `if` and a test against `none` demand nothing.
ArmMap demand_arms(const Graph& graph, std::span<const NodeId> nodes, const ArmMap& guards);

/// The operands of a tree of `and`s from left to right, each once; any other node is its own.
std::vector<NodeId> conjuncts(const Graph& graph, NodeId node);

/// The nodes under `root` that read `level` or a deeper one, ascending.
std::vector<NodeId> collect_open(const Graph& graph, NodeId root, graph::SlotNumber level);

}  // namespace sorvel::kernel::lower
