// The kernel's rules for the constructors of products and of points.
#pragma once

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

/// Of a call whose name is a product head or a declared fiber.
Result<> admit_constructor(Pass& pass, const Op::Call& op);

}  // namespace sorvel::kernel::kinds
