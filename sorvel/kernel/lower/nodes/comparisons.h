// The operators that answer a truth.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

void comparison(Lowering& lowering, NodeId node, const Op::Binary& op);

}  // namespace sorvel::kernel::lower
