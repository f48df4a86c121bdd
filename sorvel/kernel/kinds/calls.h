// Which arguments each builtin takes in a kernel. Elaboration has checked their number against
// the builtin's signature.
#pragma once

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

Result<> admit_call(Pass& pass, const Op::Call& op);

}  // namespace sorvel::kernel::kinds
