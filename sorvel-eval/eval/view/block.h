// `block`: rows of cells. A cell that refuses stays a cell, so that the rest can still be drawn.
#pragma once

#include "sorvel-eval/eval/view/constructors.h"

namespace sorvel_eval::eval::view {

Result<ViewVal, Halt> block(const Construction& call, Controls controls);

}  // namespace sorvel_eval::eval::view
