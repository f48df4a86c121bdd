// Works out once what a site loop computes, at a cost, from one of its coordinates alone or from
// the offsets of a window within it, and reads it at each site from a table.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// In each `MapBox`, each largest Real expression that calls a function of the library or divides,
/// and that reads, through the `Let`s of the body and the checked Int operations that the ranges
/// prove exact, nothing that changes across the loop but one of these, is computed before the loop:
///
/// - one axis's coordinate, in a loop of two axes or more whose sites run no loop until a
///   condition holds: into a scratch plane of that axis's extent, which the loop reads at its
///   coordinate;
/// - the variables of loops of constant bounds within the body, as a window's offsets or a short
///   fold's index: into a scratch plane of an entry for each of their values, at most a few
///   thousand, which the loop reads at their position;
/// - nothing at all, as a window written out reads at each offset: into a register.
///
/// Arithmetic on literals and on the windows' variables alone, which calls nothing, is left where
/// it is: the back ends fold it where they write the window out.
///
/// Each value is computed as before, once rather than at each site, and no failure moves: an
/// expression fails nowhere, and a checked operation is looked through only where it cannot fail.
void tabulate_axes(Unit& unit);

}  // namespace sorvel::kernel::lower
