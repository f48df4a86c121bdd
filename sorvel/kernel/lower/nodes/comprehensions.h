// A comprehension fills scratch planes over its header's box, with one site loop for each clause.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

Result<> comprehension(Lowering& lowering, NodeId node, const Op::Comprehension& op);

}  // namespace sorvel::kernel::lower
