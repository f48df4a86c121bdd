// The operations that move leaves between a value and its parts, and compute nothing.
#pragma once

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

/// Binds `node` to the leaves of `whole` from `offset` on.
void take_part(Lowering& lowering, NodeId node, NodeId whole, std::size_t offset);

Result<> hold(Lowering& lowering, NodeId node, NodeId operand);

void component(Lowering& lowering, NodeId node, const Op::Component& op);

void payload(Lowering& lowering, NodeId node, const Op::SumPayload& op);

void variant(Lowering& lowering, NodeId node, const Op::Variant& op);

}  // namespace sorvel::kernel::lower
