// Works out once for each coordinate what a site loop of several axes computes, at a cost, from
// one of its coordinates alone, and reads it at each site from a table over that axis.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// In each `MapBox` of two axes or more, each largest Real expression that reads nothing of the
/// loop but one axis's coordinate, through the `Let`s of the body that read only that, and that
/// calls a function of the library or divides, is computed before the loop into a scratch plane
/// of that axis's extent, which the loop reads at its coordinate. Each value is computed as
/// before, once for each coordinate rather than once for each site.
void tabulate_axes(Unit& unit);

}  // namespace sorvel::kernel::lower
