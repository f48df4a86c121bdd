// Orders passes so that a condition is known before the nodes that it guards.
#pragma once

#include <span>
#include <vector>

#include "sorvel/graph/chain.h"
#include "sorvel/kernel/lower/arms.h"

namespace sorvel::kernel::lower {

/// `passes`, each still after all that it reads, directly or through the other `nodes`. A pass also
/// waits for the conditions in its `guards`, unless they read it. Otherwise the order is kept.
std::vector<graph::chain::Pass> conditions_first(const Graph& graph,
                                                 std::vector<graph::chain::Pass> passes,
                                                 std::span<const NodeId> nodes,
                                                 const ArmMap& guards);

}  // namespace sorvel::kernel::lower
