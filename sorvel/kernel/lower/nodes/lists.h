// A List of single values is carried as a field of rank 1.
#pragma once

#include <span>

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

Result<> list(Lowering& lowering, NodeId node, std::span<const NodeId> items);

/// `lhs <> rhs` of two Lists of one fiber: the sites of the first, then those of the second.
void join(Lowering& lowering, NodeId node, const Op::Join& op);

/// Binds `node` to constant planes, if every item is a literal of its fiber.
bool constant_table(Lowering& lowering, NodeId node, std::span<const NodeId> items);

}  // namespace sorvel::kernel::lower
