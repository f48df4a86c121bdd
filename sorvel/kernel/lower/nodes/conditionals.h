// An `if` computes both arms, and chooses between their values leaf by leaf.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

Result<> conditional(Lowering& lowering, NodeId node, const Op::Conditional& op);

}  // namespace sorvel::kernel::lower
