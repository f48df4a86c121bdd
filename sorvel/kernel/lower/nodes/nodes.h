// The lowering of each operation of the graph. Each function emits what computes `node` from its
// operands, which are lowered already, and binds its value. It trusts the kind pass.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sorvel/kernel/lower/lowerer.h"

namespace sorvel::kernel::lower {

/// Any node, under the lowerer's present arms. One of kind `none`, and a stated refusal, bind no
/// value.
Result<> node_at(Lowering& lowering, NodeId node);

void port_read(Lowering& lowering, NodeId node, Slot slot);
Result<> list(Lowering& lowering, NodeId node, std::span<const NodeId> items);
void negation(Lowering& lowering, NodeId node, NodeId operand);
Result<> arithmetic(Lowering& lowering, NodeId node, const Op::Binary& op);
void comparison(Lowering& lowering, NodeId node, const Op::Binary& op);
Result<> conditional(Lowering& lowering, NodeId node, const Op::Conditional& op);
void subscript(Lowering& lowering, NodeId node, const Op::Subscript& op);
Result<> hold(Lowering& lowering, NodeId node, NodeId operand);
void component(Lowering& lowering, NodeId node, const Op::Component& op);
void payload(Lowering& lowering, NodeId node, const Op::SumPayload& op);
void variant(Lowering& lowering, NodeId node, const Op::Variant& op);
void but(Lowering& lowering, NodeId node, const Op::But& op);
void site_but(Lowering& lowering, NodeId node, const Op::SiteBut& op);
Result<> comprehension(Lowering& lowering, NodeId node, const Op::Comprehension& op);
Result<> fold(Lowering& lowering, NodeId node, const Op::Fold& op);

/// Binds `node` to constant planes, if every item is a literal of its fiber.
bool constant_table(Lowering& lowering, NodeId node, std::span<const NodeId> items);

/// Checks that the operands which `node` needs are not `none`.
Result<> check_operands_present(Lowering& lowering, NodeId node);

/// Records whether `node` holds a value, if it may be `none`.
void note_presence(Lowering& lowering, NodeId node);

// What several of them share.

/// A scratch plane of `count` samples for each leaf of `node`.
std::vector<Ex> alloc_planes(Lowering& lowering, std::string_view prefix, NodeId node, Ex count);

/// Stores each leaf at `position` of its plane, in the plane's carrier.
void store_site(Lowering& lowering, std::span<const Ex> planes, Ex position,
                base::FunctionRef<Ex(std::size_t)> leaf);

/// A field of rank 1 from the origin.
val::Field series(Lowering& lowering, std::vector<Ex> planes, Ex count, bool owned);

/// Leaf `leaf` of a wider fiber, where `plan` says which leaf of `narrow` fills it, if any.
Ex embedded(Lowering& lowering, const Val& narrow, std::span<const std::optional<std::size_t>> plan,
            std::size_t leaf);

}  // namespace sorvel::kernel::lower
