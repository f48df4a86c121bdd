#include "sorvel/kernel/lower/builtins/structure.h"

#include <algorithm>
#include <limits>

#include "sorvel/graph/queries.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/builtins/families.h"
#include "sorvel/kernel/lower/builtins/reductions.h"
#include "sorvel/kernel/lower/nodes/lists.h"
#include "sorvel/kernel/lower/nodes/planes.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

/// A box value holds the starts, and then the extents.
Val box_value(const Box& box) {
  val::Comps value;
  for (Axis axis : box) value.components.push_back(axis.start);
  for (Axis axis : box) value.components.push_back(axis.extent);
  return value;
}

void len(Lowering& lowering, const CallNode& call) {
  if (count_selection(lowering, call)) return;
  NodeId argument = call.args[0];
  KernelKind kind = lowering.context.kinds.of(argument);
  if (kind.is_field())
    return lowering.values.put(call.node, lowering.bindings.field_of(argument).count);
  std::string key = reg_name("", call.node);
  Box box = lowering.context.kinds.space_rank(kind) ? box_axes(lowering, key, argument) : Box();
  lowering.values.put(call.node, site_count(lowering, key, box));
}

void space(Lowering& lowering, const CallNode& call) {
  lowering.bindings.bind(call.node, box_value(lowering.bindings.field_of(call.args[0]).box));
}

/// `interior` keeps the sites whose whole footprint lies in the box; `exterior` adds those that a
/// footprint reaches from it.
void by_footprint(Lowering& lowering, const CallNode& call) {
  Box box = box_axes(lowering, reg_name("", call.node) + "sp", call.args[0]);
  std::optional<graph::ConstSpace> footprint =
      graph::const_space(lowering.context.graph, call.args[1]);
  if (!footprint) base::unreachable("the kind pass read the footprint");
  RingOp move = call.builtin == BuiltinId::Interior ? RingOp::Sub : RingOp::Add;
  for (std::size_t a = 0; a < box.size(); ++a) {
    std::int64_t width =
        std::min<std::uint64_t>(footprint->extents[a], std::numeric_limits<std::int64_t>::max());
    Ex start = box_arithmetic(lowering, reg_name("bs", call.node, {a}), move, box[a].start,
                              lowering.build.integer(footprint->starts[a]));
    Ex extent = box_arithmetic(lowering, reg_name("be", call.node, {a}), move, box[a].extent,
                               lowering.build.integer(width - 1));
    box[a] = {start, at_least(lowering, reg_name("bn", call.node, {a}), extent,
                              lowering.build.integer(0))};
    check_int_sites(lowering, reg_name("bl", call.node, {a}), box[a]);
  }
  lowering.bindings.bind(call.node, box_value(box));
}

void array(Lowering& lowering, const CallNode& call) {
  if (constant_table(lowering, call.node, graph::list_items(lowering.context.graph, call.args[0])))
    return;
  lowering.bindings.bind(call.node, lowering.bindings.value_of(call.args[0]));
}

void flatten(Lowering& lowering, const CallNode& call) {
  val::Field field = lowering.bindings.field_of(call.args[0]);
  lowering.bindings.bind(call.node, series(lowering, field.planes, field.count, field.owned));
}

void concat(Lowering& lowering, const CallNode& call) {
  val::Field head = lowering.bindings.field_of(call.args[0]);
  val::Field tail = lowering.bindings.field_of(call.args[1]);
  Ex count =
      box_arithmetic(lowering, reg_name("n", call.node), RingOp::Add, head.count, tail.count);
  std::vector<Ex> planes = alloc_planes(lowering, "t", call.node, count);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lowering.emitter.emit(
        stmt::Copy{planes[j], head.planes[j], lowering.build.integer(0), head.count});
  }
  lowering.emitter.for_each_site("i", tail.count, [&](Ex site) {
    store_site(lowering, planes, lowering.build.bin(BOp::IAdd, head.count, site),
               [&](std::size_t j) { return lowering.build.load(tail.planes[j], site); });
  });
  lowering.bindings.bind(call.node, series(lowering, std::move(planes), count, true));
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Len, len},
    {BuiltinId::Space, space},
    {BuiltinId::Interior, by_footprint},
    {BuiltinId::Exterior, by_footprint},
    {BuiltinId::Array, array},
    {BuiltinId::Flatten, flatten},
    {BuiltinId::Concat, concat},
};

constexpr FamilyLowerings lowerings = placed_in(Family::Structure, rows);

}  // namespace

const FamilyLowerings& structure_builtins() { return lowerings; }

}  // namespace sorvel::kernel::lower
