// Lowers a piece of a document to a kernel unit. Every refusal is a whole sentence for the user.
//
// A site read `u[x, y]` has a fixed shape, so that a later pass can prove it in range. These five
// statements stand together for each axis, where `x` is the coordinate's own expression and `lo`
// is the start of the field's box, a constant or a register. Where the extent is a constant above
// zero, `h` is `lo` plus one less than it, and the check tests no extent:
//
//     Let     c = x
//     Let     h = IAdd(lo, Sel(ILt(extent, 1), extent, ISub(extent, 1)))
//     Check   SiteRead, And(IGt(extent, 0), And(IGe(x, lo), ILe(x, h)))
//                                                      under the read's guard, if it has one
//     Assign  c = Sel(IGt(c, h), h, c)
//     Assign  c = Sel(ILt(c, lo), lo, c)
//
// One `Let q` of the row-major position of the registers `c` follows, and then a `Let` of a `Load`
// at `q` for each leaf. A guarded read of a field that may have no sites has instead a `Let` of
// zero for each leaf, and `If IGt(count, 0)` around an `Assign` of each `Load`. Wherever every
// coordinate lies in the box, the checks and the clamps do nothing and that `If` is taken.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sorvel/graph/graph.h"
#include "sorvel/kernel/cut.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/spec.h"

namespace sorvel::kernel::lower {

/// The unit that answers the derived binding `name` from the ports that it reads, and from the
/// `cuts` that it reaches.
Result<Unit> lower_cone(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                        std::string_view name, spec::Realization realization,
                        std::span<const Cut> cuts = {});

/// The unit, called `name`, that answers the field `node` from ports and from the `cuts`. Only the
/// cuts that it reaches get a slot.
Result<Unit> lower_cut(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                       graph::NodeId node, std::string_view name, std::span<const Cut> cuts,
                       spec::Realization realization);

/// The unit that runs the whole batch of the update that writes `port`, as one transaction: the
/// guard and every right-hand side read the ports as they were before it. The host supplies the
/// `cuts`, each after the ports, and the unit refuses only what it would refuse without them.
Result<Unit> lower_step(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                        std::span<const graph::AgentDef> updates, std::string_view port,
                        std::optional<std::size_t> line, spec::Realization realization,
                        std::span<const Cut> cuts = {});

/// The update that writes `port`; `line` chooses among several. Never null.
Result<const graph::AgentDef*> pick_update(std::span<const graph::AgentDef> updates,
                                           std::string_view port, std::optional<std::size_t> line);

/// The conjuncts of an update's guard; none when it has no guard.
std::vector<graph::NodeId> kernel_guard(const graph::Graph& graph, const graph::AgentDef& update);

}  // namespace sorvel::kernel::lower
