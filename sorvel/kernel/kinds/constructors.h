// The kernel's rules for the constructors of products and of points.
#pragma once

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

/// Of a call that builds a product literal or a declared fiber's value.
Result<> admit_constructor(Pass& pass, const Op::Call& op);

}  // namespace sorvel::kernel::kinds
