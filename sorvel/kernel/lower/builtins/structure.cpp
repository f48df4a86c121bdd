// The builtins that work on the shape of a value and not on its numbers.

#include <algorithm>
#include <limits>

#include "sorvel/graph/queries.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/builtins/builtins.h"
#include "sorvel/kernel/lower/nodes/nodes.h"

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

void len(Lo& lo, const Call& call) {
  NodeId argument = call.args[0];
  K kind = lo.kinds.of(argument);
  if (kind.is_field()) return lo.put(call.node, lo.field_of(argument).count);
  std::string key = reg_name("", call.node);
  Box box = lo.kinds.space_rank(kind) ? box_axes(lo, key, argument) : Box();
  lo.put(call.node, site_count(lo, key, box));
}

void space(Lo& lo, const Call& call) {
  lo.bind(call.node, box_value(lo.field_of(call.args[0]).box));
}

/// `interior` keeps the sites whose whole footprint lies in the box; `exterior` adds those that a
/// footprint reaches from it.
void by_footprint(Lo& lo, const Call& call) {
  Box box = box_axes(lo, reg_name("", call.node) + "sp", call.args[0]);
  std::optional<graph::ConstSpace> footprint = graph::const_space(lo.graph, call.args[1]);
  if (!footprint) base::unreachable("the kind pass read the footprint");
  RingOp move = call.builtin == BuiltinId::Interior ? RingOp::Sub : RingOp::Add;
  for (std::size_t a = 0; a < box.size(); ++a) {
    std::int64_t width =
        std::min<std::uint64_t>(footprint->extents[a], std::numeric_limits<std::int64_t>::max());
    Ex start = box_arithmetic(lo, reg_name("bs", call.node, {a}), move, box[a].start,
                              lo.integer(footprint->starts[a]));
    Ex extent = box_arithmetic(lo, reg_name("be", call.node, {a}), move, box[a].extent,
                               lo.integer(width - 1));
    box[a] = {start, at_least(lo, reg_name("bn", call.node, {a}), extent, lo.integer(0))};
  }
  lo.bind(call.node, box_value(box));
}

void array(Lo& lo, const Call& call) {
  if (constant_table(lo, call.node, graph::list_items(lo.graph, call.args[0]))) return;
  lo.bind(call.node, lo.value_of(call.args[0]));
}

void flatten(Lo& lo, const Call& call) {
  val::Field field = lo.field_of(call.args[0]);
  lo.bind(call.node, series(lo, field.planes, field.count, field.owned));
}

void concat(Lo& lo, const Call& call) {
  val::Field head = lo.field_of(call.args[0]);
  val::Field tail = lo.field_of(call.args[1]);
  Ex count = box_arithmetic(lo, reg_name("n", call.node), RingOp::Add, head.count, tail.count);
  std::vector<Ex> planes = alloc_planes(lo, "t", call.node, count);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lo.emit(stmt::Copy{planes[j], head.planes[j], lo.integer(0), head.count});
  }
  lo.for_each_site("i", tail.count, [&](Ex site) {
    store_site(lo, planes, lo.bin(BOp::IAdd, head.count, site),
               [&](std::size_t j) { return lo.load(tail.planes[j], site); });
  });
  lo.bind(call.node, series(lo, std::move(planes), count, true));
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

}  // namespace

std::span<const BuiltinLowering> structure_builtins() { return rows; }

}  // namespace sorvel::kernel::lower
