// Which arguments each builtin takes in a kernel. Elaboration has checked their number against
// the builtin's signature.
#pragma once

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

Result<> admit_call(Pass& pass, const Op::Call& op);

/// The kind of a call that lines its admitted arguments up by their counts, where their ranks
/// differ: that of the highest, as where a field of one site stands beside the others. None where
/// the document's kind holds.
std::optional<KernelKind> paired_kind(Pass& pass, const Op::Call& op);

}  // namespace sorvel::kernel::kinds
