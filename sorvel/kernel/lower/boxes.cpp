#include "sorvel/kernel/lower/boxes.h"

#include <algorithm>

#include "sorvel/graph/queries.h"
#include "sorvel/kernel/lower/site_checks.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;

void check_extent(Lowering& lowering, Ex extent, std::string text = {}) {
  if (lowering.build.constant(extent) >= 0) return;
  lowering.guards.check(lowering.build.bin(IGe, extent, lowering.build.integer(0)),
                        FailCode::NegativeExtent, std::move(text));
}

Box box_value_axes(Lowering& lowering, std::string_view key, NodeId box, std::size_t rank) {
  Box axes;
  for (std::size_t a = 0; a < rank; ++a) {
    Axis axis{lowering.values.at(box, a), lowering.values.at(box, rank + a)};
    check_extent(lowering, axis.extent, "a box's extent is a count of sites along each axis");
    check_int_sites(lowering, base::format("fe{}_{}", key, a), axis);
    axes.push_back(axis);
  }
  return axes;
}

}  // namespace

Ex int_operand(Lowering& lowering, NodeId node) {
  std::optional<std::int64_t> stated = graph::const_int(lowering.context.graph, node);
  return stated ? lowering.build.integer(*stated) : lowering.values.int_at(node);
}

Ex box_arithmetic(Lowering& lowering, std::string name, RingOp op, Ex left, Ex right) {
  if (lowering.build.constant(right) == (op == RingOp::Mul ? 1 : 0)) return left;
  return lowering.guards.ring(std::move(name), op, left, right);
}

Ex at_least(Lowering& lowering, std::string name, Ex value, Ex least) {
  std::optional<std::int64_t> a = lowering.build.constant(value);
  std::optional<std::int64_t> b = lowering.build.constant(least);
  if (a && b) return *a < *b ? least : value;
  return lowering.emitter.let(
      std::move(name), lowering.build.sel(lowering.build.bin(ILt, value, least), least, value));
}

Axis range_axis(Lowering& lowering, std::string_view key, const Op::Range& range) {
  Ex start = int_operand(lowering, range.lo);
  Ex hi = int_operand(lowering, range.hi);
  Ex span = box_arithmetic(lowering, base::format("fn{}", key), RingOp::Sub,
                           at_least(lowering, base::format("fe{}", key), hi, start), start);
  if (!range.inclusive) return {start, span};
  // `hi` is a site of its own, so the end past it may be 2⁶³: the extent counts on from the span
  // rather than from that end.
  Ex extent = box_arithmetic(lowering, base::format("fi{}", key), RingOp::Add, span,
                             lowering.build.integer(1));
  std::optional<std::int64_t> first = lowering.build.constant(start);
  std::optional<std::int64_t> last = lowering.build.constant(hi);
  if (first && last) return {start, *last < *first ? lowering.build.integer(0) : extent};
  Ex backwards = lowering.build.bin(ILt, hi, start);
  return {start,
          lowering.emitter.let(base::format("fx{}", key),
                               lowering.build.sel(backwards, lowering.build.integer(0), extent))};
}

void check_int_sites(Lowering& lowering, std::string name, Axis axis) {
  std::optional<std::int64_t> extent = lowering.build.constant(axis.extent);
  Ex beyond_first = extent
                        ? lowering.build.integer(std::max<std::int64_t>(*extent - 1, 0))
                        : at_least(lowering, name + "x",
                                   lowering.build.bin(ISub, axis.extent, lowering.build.integer(1)),
                                   lowering.build.integer(0));
  box_arithmetic(lowering, std::move(name), RingOp::Add, axis.start, beyond_first);
}

Box box_axes(Lowering& lowering, std::string_view key, NodeId box) {
  if (!lowering.context.graph.is<Op::List>(box) && !lowering.context.graph.is<Op::Range>(box)) {
    if (auto rank = lowering.context.kinds.space_rank(lowering.context.kinds.of(box))) {
      return box_value_axes(lowering, key, box, *rank);
    }
  }
  Box axes;
  for (NodeId entry : graph::list_items(lowering.context.graph, box)) {
    if (const auto* range = lowering.context.graph.as<Op::Range>(entry)) {
      axes.push_back(range_axis(lowering, base::format("{}_{}", key, axes.size()), *range));
    } else {
      axes.push_back({lowering.build.integer(0), int_operand(lowering, entry)});
      check_extent(lowering, axes.back().extent);
    }
  }
  return axes;
}

bool is_constant(const Lowering& lowering, const Box& box) {
  return std::ranges::all_of(box, [&](Axis axis) {
    return lowering.build.constant(axis.start) && lowering.build.constant(axis.extent) >= 0;
  });
}

Box box_when_read(Lowering& lowering, std::string_view key, Box box) {
  for (std::size_t a = 0; a < box.size(); ++a) {
    Ex extent = lowering.guards.when_read(box[a].extent, lowering.build.integer(0));
    box[a].extent = lowering.emitter.atom(base::format("e{}_{}", key, a), extent);
  }
  return box;
}

Ex site_count(Lowering& lowering, std::string_view key, const Box& box) {
  Ex count = box.empty() ? lowering.build.integer(1) : box.front().extent;
  for (std::size_t a = 1; a < box.size(); ++a) {
    count = box_arithmetic(lowering, base::format("n{}", key), RingOp::Mul, count, box[a].extent);
  }
  return count;
}

std::optional<Ex> same_box(Lowering& lowering, const Box& first, const Box& second) {
  std::optional<Ex> same;
  auto compare = [&](Ex a, Ex b) {
    if (a != b) same = lowering.build.join(And, same, lowering.build.bin(IEq, a, b));
  };
  for (std::size_t a = 0; a < first.size(); ++a) {
    compare(first[a].start, second.at(a).start);
    compare(first[a].extent, second.at(a).extent);
  }
  return same;
}

bool check_same_box(Lowering& lowering, const Box& first, const Box& second, std::string text) {
  std::optional<Ex> same = same_box(lowering, first, second);
  if (same) lowering.guards.check(*same, FailCode::FieldsDiffer, std::move(text));
  return same.has_value();
}

Ex row_major(Lowering& lowering, std::span<const Ex> coordinates, const Box& box) {
  std::optional<Ex> position;
  for (std::size_t a = 0; a < box.size(); ++a) {
    Ex offset = coordinates[a];
    if (lowering.build.constant(box[a].start) != 0)
      offset = lowering.build.bin(ISub, offset, box[a].start);
    position = position ? lowering.build.bin(
                              IAdd, lowering.build.bin(IMul, *position, box[a].extent), offset)
                        : offset;
  }
  return position.value_or(lowering.build.integer(0));
}

Ex locate(Lowering& lowering, std::string_view key, std::span<const Ex> coordinates, const Box& box,
          FailCode code, std::string_view text) {
  std::vector<Ex> clamped;
  for (std::size_t a = 0; a < box.size(); ++a) {
    Ex stated = coordinates[a];
    Ex first = box[a].start;
    Reg held = lowering.emitter.variable(base::format("c{}_{}", key, a), stated);
    // Where the axis has no sites, the clamps leave every coordinate at its first, position 0.
    Ex last =
        lowering.emitter.let(base::format("h{}_{}", key, a), last_site(lowering.build, box[a]));
    SiteCheck check{stated, first, last, axis_has_sites(lowering.build, box[a])};
    lowering.guards.check(condition(lowering.build, check), code, std::string(text));
    Ex coordinate = lowering.build.r(held);
    lowering.emitter.assign(
        held, lowering.build.sel(lowering.build.bin(IGt, coordinate, last), last, coordinate));
    lowering.emitter.assign(
        held, lowering.build.sel(lowering.build.bin(ILt, coordinate, first), first, coordinate));
    clamped.push_back(coordinate);
  }
  return lowering.emitter.let(base::format("q{}", key), row_major(lowering, clamped, box));
}

bool may_miss(Lowering& lowering, const val::Field& field) {
  return lowering.guards.guard() && !(lowering.build.constant(field.count) > 0);
}

}  // namespace sorvel::kernel::lower
