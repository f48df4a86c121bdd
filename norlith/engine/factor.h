// Left-factors ordered choices, so that alternatives which begin alike read their beginning once:
// `a b | c | a d` is matched as `a (b | d) | c` where `c` cannot begin where `a` does.
#pragma once

#include <span>

#include "norlith/engine/program.h"
#include "norlith/rule.h"

namespace norlith::parse {

/// Has the alternatives of a choice that begin with one rule read it once. `origins` gives the rule
/// value that each step was made from, or null. It needs the openings.
void factor_choices(Program& program, std::span<const rule::Rule* const> origins);

}  // namespace norlith::parse
