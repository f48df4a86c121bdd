// Orders things that read one another, such as a body's locals or the initial values of ports.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/function_ref.h"

namespace sorvel::graph {

/// Every position of `reads` once, each after the positions that its entry lists: a depth-first
/// post-order, from each position in turn. A read that closes a cycle is passed over, and handed to
/// `on_cycle` as the reader and the position that it reads.
std::vector<std::size_t> dependency_order(
    std::span<const std::vector<std::size_t>> reads,
    base::FunctionRef<void(std::size_t, std::size_t)> on_cycle);

}  // namespace sorvel::graph
