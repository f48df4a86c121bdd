// Lowers a piece of a document to a kernel unit. Every refusal is a whole sentence for the user.
//
// A site read `u[x]` has this shape on each axis, so that a later pass can prove it in range. `x`
// is the coordinate's own expression, and `lo` and `hi` are the first and the last coordinate of
// the field's box, spelled by the same expressions in all three places:
//
//     Let    a = x
//     Check  SiteRead, And(IGe(x, lo), ILe(x, hi))     under the read's guard, if it has one
//     If     ILt(a, lo) { Assign a = lo }
//     If     IGt(a, hi) { Assign a = hi }
//
// The `Load`s follow, at the row-major position of the registers `a`. Where `x` lies in the box the
// check and both clamps do nothing. See `subscripts.cpp` for a field that may have no sites.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sorvel/graph/graph.h"
#include "sorvel/kernel/lower/cut.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/spec.h"

namespace sorvel::kernel::lower {

/// The unit that answers the derived binding `name` from the ports that it reads.
Result<Unit> lower_cone(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                        std::string_view name, spec::Realization realization);

/// The unit, called `name`, that answers the field `node` from ports and from the `cuts`. Only the
/// cuts that it reaches get a slot.
Result<Unit> lower_cut(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                       graph::NodeId node, std::string_view name, std::span<const Cut> cuts,
                       spec::Realization realization);

/// The unit that runs the whole batch of the update that writes `port`, as one transaction: the
/// guard and every right-hand side read the ports as they were before it.
Result<Unit> lower_step(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                        std::span<const graph::AgentDef> updates, std::string_view port,
                        std::optional<std::size_t> line, spec::Realization realization);

/// The update that writes `port`; `line` chooses among several. Never null.
Result<const graph::AgentDef*> pick_update(std::span<const graph::AgentDef> updates,
                                           std::string_view port, std::optional<std::size_t> line);

/// The conjuncts of an update's guard; none when it has no guard.
std::vector<graph::NodeId> kernel_guard(const graph::Graph& graph, const graph::AgentDef& update);

}  // namespace sorvel::kernel::lower
