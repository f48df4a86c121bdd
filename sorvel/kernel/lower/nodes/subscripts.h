// Reads of a field at a site, through a field of coordinates, and over a range.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

void subscript(Lowering& lowering, NodeId node, const Op::Subscript& op);

}  // namespace sorvel::kernel::lower
