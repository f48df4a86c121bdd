// A fold keeps its accumulator in registers, and writes to memory only its trajectory.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

Result<> fold(Lowering& lowering, NodeId node, const Op::Fold& op);

}  // namespace sorvel::kernel::lower
