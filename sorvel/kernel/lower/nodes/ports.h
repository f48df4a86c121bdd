// A port is read once, into registers, so that a step's writes cannot change what it has read.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

void port_read(Lowering& lowering, NodeId node, Slot slot);

}  // namespace sorvel::kernel::lower
