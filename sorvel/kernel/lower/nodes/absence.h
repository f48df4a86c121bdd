// A value stated `T|None` is carried as its `T` beside a truth, its presence.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

/// Checks that the operands which `node` needs are not `none`.
Result<> check_operands_present(Lowering& lowering, NodeId node);

/// Records whether `node` holds a value, if it may be `none`.
void note_presence(Lowering& lowering, NodeId node);

}  // namespace sorvel::kernel::lower
