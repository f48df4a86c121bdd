// Finds the Int states that each step of a run moves by at most a constant, as a count of events
// does, so that a run of a known number of steps can tell before its first step that the checked
// sums of such a state with constants are exact in every one of them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// An Int leaf of a carried single state, with what a step may add to the value that it reads.
struct StepCounter {
  Slot slot;
  std::uint32_t leaf;
  /// What a step adds to the state as read, at least and at most: 0, as a step that wrote
  /// nothing would, and what each of its writes adds.
  Range moved;
  Range reached;  ///< What the exact answers of `rings` add to it, at least and at most.
  /// The checked sums and differences of the state as read with constants, in the step's writes.
  std::vector<Reg> rings;
};

/// The counters among the single Int leaves of `carried`: those that every write of the step sets
/// to the value as read, or to checked sums and differences of it with constants, chosen between
/// in any way. Where the first of `n` steps reads `v`, step `k` reads a value within
/// `v + k × moved`, by induction over the steps, since every ring is exact while its operand is;
/// so where `v + (n − 1) × moved + reached` lies within the carrier, no ring fails in any of them.
std::vector<StepCounter> step_counters(const Unit& unit, std::span<const Slot> carried);

}  // namespace sorvel::kernel::lower
