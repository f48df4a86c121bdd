// Lowers the nodes of one binder level in order: the closed nodes of a unit, or a loop's body.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

/// Finds the arms under which the nodes of a unit are read. The `roots` are always read.
void install_guards(Lowering& lowering, const Cone& cone, std::span<const NodeId> roots);

/// Lowers the closed nodes among `nodes`, which ascend, leaving out those that are `stated`. What
/// is computed site by site is fused, and only a field that is `needed` afterwards is sure to stay.
Result<> lower_closed(Lowering& lowering, std::span<const NodeId> nodes, const NodeSet& stated,
                      base::FunctionRef<bool(NodeId)> needed);

/// The value of a slot node, bound inside the loop that gives it one.
using SlotValues = base::FunctionRef<Val(NodeId, const Op::Slot&)>;

/// Whether a loop's root must hold a value, or may be `none` as an accumulator may.
enum class Root : std::uint8_t { Present, MayBeAbsent };

/// Lowers into the innermost frame what `root` computes anew for each binding of `level`, and
/// checks that `root` is not `none` unless it may be. The binder must have been entered in the
/// kind table.
///
/// Two roots of one iteration can share their work through `settled`, which collects the nodes
/// that are valid whatever arms read them.
Result<> open_at(Lowering& lowering, graph::SlotNumber level, NodeId root, SlotValues slots,
                 NodeSet* settled = nullptr, Root absence = Root::Present);

}  // namespace sorvel::kernel::lower
