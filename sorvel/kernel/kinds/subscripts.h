// The kernel's rules for what reads or writes inside a value: subscripts, boxes and `but`.
#pragma once

#include <cstddef>
#include <string>

#include "base/function_ref.h"
#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

/// Answers the rank of the box.
Result<std::size_t> admit_box(Pass& pass, NodeId node);
/// Requires a single Int. `sentence` words the refusal of anything but a number from its kind.
Result<> admit_int(Pass& pass, NodeId node,
                   base::FunctionRef<base::Failure(const std::string&)> sentence);

Result<> admit_subscript(Pass& pass, const Op::Subscript& op);
Result<> admit_but(Pass& pass, const Op::But& op);
Result<> admit_site_but(Pass& pass, const Op::SiteBut& op);

}  // namespace sorvel::kernel::kinds
