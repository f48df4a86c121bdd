// The check that a coordinate names a site of a box's axis. A site read states it, and later passes
// recognise it to move it out of loops or to learn from it the range of the coordinate.
#pragma once

#include <optional>

#include "sorvel/kernel/lower/builders.h"

namespace sorvel::kernel::lower {

/// `first <= coordinate <= last`, and `has_sites` besides where the axis may have none: no pair of
/// bounds leaves out every Int when the first is the least Int.
struct SiteCheck {
  Ex coordinate;
  Ex first;
  Ex last;
  std::optional<Ex> has_sites;
};

/// The last site of the axis, or its first where it has none. For a box whose sites are Ints it
/// lies within the Int range, as the end just past it may not.
Ex last_site(Builder& build, Axis axis);

/// Whether the axis has a site, `IGt(extent, 0)`, where that is not known before the kernel runs.
std::optional<Ex> axis_has_sites(Builder& build, Axis axis);

/// `ILt(extent, 1)`, whether an axis of this extent has no site. It is not a test for equality,
/// which a row's split takes for a test of its rim.
Ex axis_empty(Builder& build, Ex extent);

/// The condition of the check, in the form that `site_check` reads.
Ex condition(Builder& build, const SiteCheck& check);

/// The parts of a condition that `condition` made; none for any other.
std::optional<SiteCheck> site_check(const Exprs& exprs, Ex condition);

}  // namespace sorvel::kernel::lower
