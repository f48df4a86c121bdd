// Selections by a field of truth. The run decides how many sites one keeps, so a kernel holds no
// field of them: it computes one only where a reduction reads it, as a fold over the sites that the
// mask keeps.
#pragma once

#include <span>

#include "base/result.h"
#include "sorvel/kernel/cone.h"

namespace sorvel::kernel::kinds {

class Pass;

/// Whether `node` reads a field of rank 1 at the sites where a field of truth holds, as the
/// document kinds it.
bool selects_by_truth(const Graph& graph, NodeId node);

/// The selections among `nodes` whose every reader among them is a reduction that folds them
/// alone: `sum`, `mean`, `min`, `max` or `len` of one argument. One that the host reads is not.
NodeSet reduced_selections(const Graph& graph, std::span<const NodeId> nodes,
                           const NodeSet& answers);

/// A field of rank 1 and a mask of rank 1; whether they stand over one box is the run's to tell.
Result<> admit_selection(Pass& pass, const Op::Subscript& op);

}  // namespace sorvel::kernel::kinds
