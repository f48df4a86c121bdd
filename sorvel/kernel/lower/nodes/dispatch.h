// The lowering of each operation of the graph. Each function of this folder emits what computes
// `node` from its operands, which are lowered already, and binds its value. It trusts the kind
// pass.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

/// Any node, under the present arms of the lowering's guards. One of kind `none`, and a stated
/// refusal, bind no value.
Result<> node_at(Lowering& lowering, NodeId node);

}  // namespace sorvel::kernel::lower
