// What the lowerings of several operations share: scratch planes for a node's leaves, and the
// fields over them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

/// A scratch plane of `count` samples for each leaf of `node`.
std::vector<Ex> alloc_planes(Lowering& lowering, std::string_view prefix, NodeId node, Ex count);

/// The register of the scratch plane of `count` samples that a statement of `block` takes as
/// `plane`; none where none does.
std::optional<Reg> scratch_taken(Lowering& lowering, std::span<const Stmt> block, Ex plane,
                                 Ex count);

/// Stores each leaf at `position` of its plane, in the plane's carrier.
void store_site(Lowering& lowering, std::span<const Ex> planes, Ex position,
                base::FunctionRef<Ex(std::size_t)> leaf);

/// A field of rank 1 from the origin.
val::Field series(Lowering& lowering, std::vector<Ex> planes, Ex count, bool owned);

/// Leaf `leaf` of a wider fiber, where `plan` says which leaf of `narrow` fills it, if any.
Ex embedded(Lowering& lowering, const Val& narrow, std::span<const std::optional<std::size_t>> plan,
            std::size_t leaf);

}  // namespace sorvel::kernel::lower
