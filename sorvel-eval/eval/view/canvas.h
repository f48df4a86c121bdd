// The three canvases. Unlike a block, a canvas ends at the first item that it cannot draw.
#pragma once

#include "sorvel-eval/eval/view/constructors.h"

namespace sorvel_eval::eval::view {

Result<ViewVal, Halt> canvas1d(const Construction& call, Controls controls);
Result<ViewVal, Halt> canvas2d(const Construction& call, Controls controls);
Result<ViewVal, Halt> canvas3d(const Construction& call, Controls controls);

}  // namespace sorvel_eval::eval::view
