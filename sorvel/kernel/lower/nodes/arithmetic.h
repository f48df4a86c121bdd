// The operators that answer a number. Arithmetic in Int is exact, or it fails.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

Result<> arithmetic(Lowering& lowering, NodeId node, const Op::Binary& op);

void negation(Lowering& lowering, NodeId node, NodeId operand);

}  // namespace sorvel::kernel::lower
