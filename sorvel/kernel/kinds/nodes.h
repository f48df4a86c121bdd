// The kernel kind pass: gives each node of a unit its kernel kind, or says why no kernel computes
// it. The lowering trusts what it admits:
//
// - Range bounds, counts of a box, coordinates, site keys and `max_iter` are single Ints.
// - A subscript reads a field: at one Int per axis, at one Site of its rank, through a rank-1
//   field of Ints (rank 1 only), or over one range or slice (rank 1 only).
// - The binder of a `for` over a box that is no range is a Site, also at rank 1.
// - A fraction literal (see `fraction_literal`) has the kind of a single Real.
// - A stated refusal is a `refuse` call, and is read only as an arm of an `if`.
// - `none` is read only by `==`, `!=`, an `if`, a hold and `Op::Present`.
#pragma once

#include <span>

#include "base/result.h"
#include "sorvel/kernel/cone.h"
#include "sorvel/kernel/cut.h"
#include "sorvel/kernel/kinds/table.h"

namespace sorvel::kernel::kinds {

/// The whole pass over one unit. `answers` are the roots of `cone`: a cone's or a cut unit's one
/// node, or a batch's conjuncts and right-hand sides. Given `cuts`, even none, the cone is a cut
/// unit's: it is kinded afresh from the values that the host holds. `writes` are a batch's.
Result<Kinds> admit_unit(const Graph& graph, std::span<const graph::Symbol> symbols,
                         const Cone& cone, std::span<const NodeId> answers,
                         std::optional<std::span<const lower::Cut>> cuts = std::nullopt,
                         std::span<const graph::NamedNode> writes = {});

/// Kinds one node, and all that it reads, under the table's present frame. Any node may be asked,
/// also one outside the unit, such as the initial value of a port.
Result<KernelKind> admit(std::span<const graph::Symbol> symbols, NodeId node, Kinds& kinds);

}  // namespace sorvel::kernel::kinds
