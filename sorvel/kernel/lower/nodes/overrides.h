// `but`, over the components of a value and over the sites of a field.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

void but(Lowering& lowering, NodeId node, const Op::But& op);

void site_but(Lowering& lowering, NodeId node, const Op::SiteBut& op);

}  // namespace sorvel::kernel::lower
