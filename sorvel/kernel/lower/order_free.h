// Which folds give the same answer however their passes are grouped, so that a fold over a field's
// sites may run in parts, each folded in order from the fold's start, whose answers are then
// folded in order from that start.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// The statement of a fold's loop that takes one pass's term into an accumulator.
struct Combine {
  Reg accumulator;
  Ex term;  ///< It reads no accumulator of the loop.
  /// A copy, from which the fold of the parts' answers is made; for a choice by keys, the choice
  /// written out whole, which reads the term where it reads the candidate.
  Stmt statement;
  /// Whether it is a checked sum of terms of 0 or 1, which never leaves the Int range.
  bool counts = false;
  /// The other accumulators that the same choice by keys sets, whose terms `statement` reads too.
  std::vector<Reg> chosen_with{};
};

/// The registers that a statement changes, at any depth, and does not define first: what a loop
/// folds into, in the order first changed.
std::vector<Reg> folded_into(const Stmt& statement);

/// The combines of `loop`, by accumulator, where grouping its passes into runs, each folded in
/// order from the accumulators' `starts`, and folding the runs' answers in order from those starts,
/// gives the bits of the loop itself. So each accumulator is changed by one statement, which reads
/// it only as the passes before left it, and read by no other; and that statement takes the larger
/// or the smaller of two Ints, or of two Reals by the rule that keeps the first NaN and the later
/// of two equal values, from whatever start, or with the accumulator second, which keeps the last
/// NaN and the earlier of two equal values, from a start of a constant that is no NaN, or it counts
/// from 0, as a checked sum of terms that are each 0 or 1, as a truth is counted, which never
/// leaves the Int range, or it adds Ints from 0 plainly, as a sum does that the ranges showed stays
/// within the Int range, or it joins truths by `and` or by `or`, from whatever start, or it sets
/// the accumulator to a candidate where a comparison of a key of each prefers the candidate, and
/// keeps it otherwise, as an argmax by `u[i] > u[best]` does: the key a function of the
/// accumulator alone, or of the accumulators that the same comparison sets, as a record of a place
/// and its value, which the body may work out in definitions of its own, step by step, and the
/// comparison strict, or one that takes equal keys too where the candidate of no pass but the
/// first is the start. No other statement of the loop can fail: a failure would otherwise be met
/// at another site first. None where that does not hold.
std::optional<std::vector<Combine>> order_free_combines(Unit& unit, const stmt::For& loop,
                                                        std::span<const Reg> accumulators,
                                                        std::span<const Ex> starts);

}  // namespace sorvel::kernel::lower
