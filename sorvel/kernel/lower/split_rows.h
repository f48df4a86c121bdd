// Splits each row of a site loop into a checked head, a bare middle and a checked tail, so that
// the middle reads its neighbours with no check and no clamp, and can be vectorised.
//
// A site read checks, per axis, that its coordinate lies in the field's box, and clamps it there.
// Where the coordinate is the loop's variable plus a constant, the range of the variable that keeps
// every such read inside its box is worked out before the loop; a coordinate that does not change
// along the row is tested once for the whole row. A loop that counts its axis's sites from 0, as
// one over a box that a port gives does, takes the axis's start plus its variable for the
// coordinate, and each bound less that start for the variable's. Inside that range the checks hold
// and the clamps do nothing, so the middle leaves them out, and adds the variable's offsets without
// an overflow check. A remainder of such a coordinate, as a torus wraps it, keeps the middle to
// where the dividend lies in [0, divisor − 1], and is the dividend there; so does a clamp of such a
// coordinate, or a least or greatest of it and a bound, to where the coordinate lies in the clamp's
// span, and is the coordinate there. Where the row compares such a coordinate with a bound for
// equality, as a test of the rim does, a second middle takes each such comparison as false, and
// runs in a row where none of those sites lies in the middle, which leaves such a site at the
// row's first or last to the head or the tail; so does a comparison of values that
// do not change along the row, as a test of an outer axis's rim is, in a row where they differ. A
// row at the rim of an outer axis, where such a test of values that do not change along it holds,
// takes a middle of its own, which takes the first test that holds as true and those before it as
// false; it relies only on the checks of the outer axes that it still needs, since those that the
// test guards fail there. Those tests come first in the row, and the middle apart from the rim
// tests none of them again. A row where a check of an outer axis that its middle relies on fails
// runs checked whole. A test that a middle decides is decided at every read of it there, and a
// guard that then holds goes.
//
// A row of sites whose body walks a window about each site in loops of constant bounds of its own,
// as a reduction of more sites than are written out does, is split the same way, as the row of
// the innermost loop that stores at its own sites. A coordinate that adds a window's variable to
// the row's variable, or to a value that does not change along the row, states its range for
// every value of the window: the middle keeps to the sites whose whole window lies inside, and a
// row whose window across the outer axes leaves the box runs checked whole.
//
// A head or a tail as wide as the reads reach, from a constant bound of the loop, as it is where
// the field's box is the loop's own, runs as a loop of constant bounds, so that the last pass
// (`index_ranges`) decides the tests of the rim, the wraps of remainders and the clamps there from
// the range of its variable. A row that folds into registers and stores nothing, whose middle the
// bounds of constants keep to less than half of it, as a flat index over a plate read at the
// remainder by its rows' length keeps it, stays whole where the process has several cores, so
// that the fold may run in parts. Nothing else changes, so the values and the first failure stay
// what they were.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// What the middle of a row does with an Int failure that it cannot rule out.
enum class Failures : std::uint8_t {
  Checked,   ///< Each stops the run where it happens.
  Gathered,  ///< They raise one flag, and the middle runs again checked when it is raised. This
             ///< keeps the middle free of exits, which a vectorising back end wants. A sum, a
             ///< difference or a product of the field's samples and constants is left unchecked
             ///< where it cannot overflow while each sample lies in a span of its own; the samples
             ///< that it reads are joined, and one test of them after the middle raises the flag.
             ///< A sample of a port's plane is not tested there: the host tells whether all of
             ///< that plane's samples lie in the span (`PortPart::Bounded`), and the flag is
             ///< raised before the middle where they do not.
};

/// How the middle of a row works out the row-major position of a read of a field.
enum class Positions : std::uint8_t {
  AsWritten,  ///< From its coordinates, as the read states them.
  /// As the position of the row's site where the loop's variable is 0, worked out once for the
  /// row, plus the read's offset from the site, worked out once for the call from the strides of
  /// the field's box, plus the variable; so reads of one field share the row's position. Only for
  /// a back end whose Int operations wrap, since the offset is worked out even where no middle
  /// runs, and the position of a row whose middle is empty may lie outside the Int range.
  FromRowBase,
};

/// The unit must be in the serial form that `make_serial` gives.
void split_rows(Unit& unit, Failures failures, Positions positions);

}  // namespace sorvel::kernel::lower
