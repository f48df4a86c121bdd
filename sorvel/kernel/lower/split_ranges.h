// Splits a serial loop whose body chooses by a comparison of its position with a bound that the
// loop does not change, at that bound, into loops that each run only the arm that their passes
// take: a pull from the bodies before a body and a reaction of those after it, a sum over a
// triangle, a fold that skips its own site.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The most bounds that one loop is split at, each in the pieces of the one before.
inline constexpr std::size_t most_split_bounds = 2;

/// Where a loop is split at a bound.
enum class Splits : std::uint8_t {
  Apart,  ///< Wherever its passes on either side of the bound take other arms.
  /// Where, besides, a loop that is the one loop inside another is split only where every piece
  /// of more than one pass makes fewer calls and divisions than the loop. A back end that runs
  /// neighbouring passes of the outer loop side by side, in vector lanes, needs one trip count of
  /// the loop inside at each of them; a piece that does the loop's whole costly work at fewer
  /// passes does not repay those lanes. A site loop with no checked Int operation is the
  /// exception: `jam_sites` takes its sites in blocks that keep the lanes where the pieces' trip
  /// counts move with the site. So is a loop of a count or an Int sum that adds one term a pass,
  /// which the compiler runs in lanes itself.
  Saving,
};

/// For the back ends that run one site at a time, before `make_serial`, so that every `For` is a
/// serial loop, a fold's or a reduction's that `fuse_sites` spelled serially, and no site loop.
///
/// A loop's position is its variable, or a register that the body defines once as the variable
/// plus an Int that the loop does not change. A comparison of a position with such an Int, the
/// bound, (`<`, `<=`, `>`, `>=`, `==` or `!=`, either way round) holds or fails at all passes
/// below the bound, at all passes at it and at all passes past it. So the loop becomes up to three
/// loops over those spans, each clamped to the loop's range, in pass order, each with a copy of
/// the body in which every comparison with that bound is a constant and `Decide` takes the arms.
/// The loops run the same passes in the same order with the same values, so an accumulator goes
/// from one to the next with the bits of the loop as written, and the first failure stays the
/// first. A span whose passes take the same arms as the next is one loop with it, and a loop whose
/// body is left with nothing to do goes. Each piece may be split again at another bound. A bound
/// where the passes below it take the same arms as those past it, as `j != i` or `j == i` has it,
/// is passed over: the pieces on either side would run the same arms, and the loop around them
/// would hold pieces whose trip counts change from site to site, which a back end cannot run side
/// by side. `splits` says where else a loop stays whole.
void split_ranges(Unit& unit, Splits splits);

/// The most bounds that one row of sites is split at: both sides of a span of each of two tests.
inline constexpr std::size_t most_row_bounds = 4;

/// For the same back ends, after `split_rows`: each row of sites, a serial loop that stores at its
/// passes, holds no loop and stands in a loop of the rows around it, which a back end may share
/// out over threads whole, is split as `split_ranges` splits a loop, at constant bounds, so that
/// each piece runs without the tests of its column that it decides: a heater on a square, a band
/// of columns, a source at one column. A bound that moves from row to row, as `j < i` has it, is
/// left alone: the rows' pieces would change their trip counts from row to row. A position less a
/// constant is a position there, and a comparison of the magnitude of a position with a constant
/// is taken as the two comparisons with the constant and its negation that it stands for.
void split_rows_at_bounds(Unit& unit);

}  // namespace sorvel::kernel::lower
