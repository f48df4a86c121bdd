// Fuses the loops that paint the pieces of one field, each at its own position in the field, as
// the clauses of a comprehension do, with the one loop after them that reads the field site by
// site, so that the field's planes are never made.
#pragma once

#include <cstddef>
#include <optional>

#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {

/// Does the work of the reader of the painting that starts at `at` in its painters, and answers
/// where to go on; or nothing where no painting starts there.
std::optional<std::size_t> fuse_painting(SiteLoops& loops, Block& block, std::size_t at);

}  // namespace sorvel::kernel::lower
