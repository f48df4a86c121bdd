// Gives a costly term of an update's site that no step changes a field of its own, so that it is
// worked out once for the run and read at each step as a plane.
#pragma once

#include <vector>

#include "sorvel/graph/graph.h"
#include "sorvel/graph/records.h"

namespace sorvel::graph::elaborate {

/// Where an update writes a comprehension, a term of its body that reads only constants and the
/// site's own coordinates, every one of them, and that calls a transcendental function, becomes a
/// read at the site of a comprehension of that term over the same box (the box of its clause, where
/// it has clauses). That field is closed, so the evaluator keeps it from step to step and a kernel
/// takes it from the host. A term under an arm of an `if`, which not every site reaches, moves only
/// where it cannot fail; one under an `and`, a fold or an inner comprehension stays; and only a box
/// that reads no port gives a field, so that the field is the same at every step.
void give_steady_terms(Graph& graph, std::vector<AgentDef>& agents);

}  // namespace sorvel::graph::elaborate
