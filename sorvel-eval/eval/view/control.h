// The controls. One keeps its writes as nodes, with the frames around them, until a gesture fires.
#pragma once

#include "sorvel-eval/eval/view/constructors.h"

namespace sorvel_eval::eval::view {

Result<ViewVal, Halt> control(const Construction& call, value::ControlKind kind);

}  // namespace sorvel_eval::eval::view
