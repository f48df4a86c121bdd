// The initial values of ports state where a run starts: they are acyclic, and read nothing that the
// run rewrites.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/records.h"

namespace sorvel::graph::elaborate {

/// Reports the initial values that break those rules, and answers the names of all ports, each
/// after those that its initial value reads unless that closes a cycle.
std::vector<std::string> order_initials(lower::Lowerer& lowerer, std::span<const Symbol> symbols);

}  // namespace sorvel::graph::elaborate
