// An `if` computes both arms and selects between their values: a single value leaf by leaf, and a
// field by its planes, its count and its box.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

Result<> conditional(Lowering& lowering, NodeId node, const Op::Conditional& op);

}  // namespace sorvel::kernel::lower
