// The lowering of calls: a constructor, `hex` of a text, or a builtin that the table of one family
// names.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

/// A constructor or a builtin, whose arguments are lowered already.
Result<> call(Lowering& lowering, NodeId node, const Op::Call& op);

}  // namespace sorvel::kernel::lower
