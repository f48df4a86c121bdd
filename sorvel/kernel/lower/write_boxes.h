// A step writes a field into a buffer that its host sizes beforehand. This tells the host which
// box that will be, and the lowering how to compute straight into the buffer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/function_ref.h"
#include "base/result.h"
#include "sorvel/kernel/cut.h"
#include "sorvel/kernel/kinds/table.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/context.h"
#include "sorvel/value/space.h"

namespace sorvel::kernel::lower {

/// The plan, held in `plans`, for the box of the field that `node` computes. None when the graph
/// does not tell. The node of a plan is a field, or the header of a `for`: a range, a List of
/// axes or a box value. `written_rank` is that of the port that `node` is written to, if any.
std::optional<BoxPlanId> write_box_node(const Graph& graph, NodeId node, BoxPlans& plans,
                                        std::optional<std::size_t> written_rank = std::nullopt);

/// Whether `node` is a call that lines its arguments up by their counts, as the evaluator's colours
/// and blends do: a field of one site stands at every site of the others.
bool pairs_by_count(const Graph& graph, NodeId node);

/// The box that a write to `port` has now. `decide` evaluates a condition, `measure` reads the
/// box of a node and `count_items` the items of the List that a node holds; a host that can be
/// stopped fails in any of them, and remembers why.
Result<value::IndexSpace> box_now(const BoxPlans& plans, BoxPlanId plan, std::string_view port,
                                  base::FunctionRef<Result<bool>(NodeId)> decide,
                                  base::FunctionRef<Result<value::IndexSpace>(NodeId)> measure,
                                  base::FunctionRef<Result<std::size_t>(NodeId)> count_items);

/// The box of the field that `node` computes, where the text states it in constants whichever way
/// the computation goes: a comprehension over a List or a range of constants, a List written whole
/// of single values of one fiber, a choice of two such, or arithmetic over one, with which every
/// field that it combines must agree.
std::optional<std::vector<StatedAxis>> stated_box(const Graph& graph, NodeId node);

/// Whether the text shows that the box of `node` starts at the origin.
bool origin_box(const Graph& graph, NodeId node);

/// Whether `node` is an `Op::But` over a field whose override names sites and not components.
bool writes_sites(const kinds::Kinds& kinds, NodeId node);

/// The check that a write of `count` sites fits the buffer of `slot`.
stmt::Check write_fit(Builder& builder, Slot slot, Ex count);

/// Turns the `Alloc` of each of `planes`, which stand directly in `body`, into a name for the
/// output plane of `slot` at its position, with one `write_fit` before the first. A plane of a Bool
/// leaf goes, and its stores become the field's: nothing else may name it (see `only_stored`).
void write_through(Builder& builder, Block& body, std::span<const Reg> planes, Ex count, Slot slot);

}  // namespace sorvel::kernel::lower
