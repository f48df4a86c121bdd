// The kernel's rules for folds and comprehensions, whose bodies are kinded under their binders.
#pragma once

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

/// Whether `node` reads the Site that a `for` binds over a rank-1 box that is no range.
bool is_axis_site(const Pass& pass, NodeId node);
/// As `Pass::admit`, for the few readers that take such a site.
Result<KernelKind> admit_or_axis_site(Pass& pass, NodeId node);

Result<> admit_slot(Pass& pass, const Op::Slot& op);
Result<> admit_fold(Pass& pass, NodeId node, const Op::Fold& op);
Result<> admit_comprehension(Pass& pass, NodeId node, const Op::Comprehension& op);

}  // namespace sorvel::kernel::kinds
