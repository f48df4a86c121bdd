// The number of a node of the document graph. Views and controls store such numbers, so the type
// stands below the graph itself.
#pragma once

#include "base/id.h"

namespace sorvel::graph {

using NodeId = base::Id<struct NodeTag>;

}  // namespace sorvel::graph
