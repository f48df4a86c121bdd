#include "sorvel/kernel/lower/boxes.h"

#include <algorithm>

#include "sorvel/graph/queries.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;

std::optional<std::int64_t> exact(RingOp op, std::int64_t left, std::int64_t right) {
  std::int64_t answer;
  bool overflows = op == RingOp::Add   ? __builtin_add_overflow(left, right, &answer)
                   : op == RingOp::Sub ? __builtin_sub_overflow(left, right, &answer)
                                       : __builtin_mul_overflow(left, right, &answer);
  return overflows ? std::nullopt : std::optional(answer);
}

void check_extent(Lo& lo, Ex extent, std::string text = {}) {
  if (lo.constant(extent) >= 0) return;
  lo.check(lo.bin(IGe, extent, lo.integer(0)), FailCode::NegativeExtent, std::move(text));
}

Box box_value_axes(Lo& lo, std::string_view key, NodeId box, std::size_t rank) {
  Box axes;
  for (std::size_t a = 0; a < rank; ++a) {
    Axis axis{lo.at(box, a), lo.at(box, rank + a)};
    check_extent(lo, axis.extent, "a box's extent is a count of sites along each axis");
    box_arithmetic(lo, base::format("fe{}_{}", key, a), RingOp::Add, axis.start, axis.extent);
    axes.push_back(axis);
  }
  return axes;
}

}  // namespace

Ex int_operand(Lo& lo, NodeId node) {
  std::optional<std::int64_t> stated = graph::const_int(lo.graph, node);
  return stated ? lo.integer(*stated) : lo.int_at(node);
}

Ex box_arithmetic(Lo& lo, std::string name, RingOp op, Ex left, Ex right) {
  std::optional<std::int64_t> a = lo.constant(left);
  std::optional<std::int64_t> b = lo.constant(right);
  if (b == (op == RingOp::Mul ? 1 : 0)) return left;
  if (auto folded = a && b ? exact(op, *a, *b) : std::nullopt) return lo.integer(*folded);
  return lo.ring(std::move(name), op, left, right);
}

Ex at_least(Lo& lo, std::string name, Ex value, Ex least) {
  std::optional<std::int64_t> a = lo.constant(value);
  std::optional<std::int64_t> b = lo.constant(least);
  if (a && b) return *a < *b ? least : value;
  return lo.let(std::move(name), lo.sel(lo.bin(ILt, value, least), least, value));
}

Axis range_axis(Lo& lo, std::string_view key, const Op::Range& range) {
  Ex start = int_operand(lo, range.lo);
  Ex end = box_arithmetic(lo, base::format("fh{}", key), RingOp::Add, int_operand(lo, range.hi),
                          lo.integer(range.inclusive));
  end = at_least(lo, base::format("fe{}", key), end, start);
  return {start, box_arithmetic(lo, base::format("fn{}", key), RingOp::Sub, end, start)};
}

Box box_axes(Lo& lo, std::string_view key, NodeId box) {
  if (!lo.graph.is<Op::List>(box) && !lo.graph.is<Op::Range>(box)) {
    if (auto rank = lo.kinds.space_rank(lo.kinds.of(box))) {
      return box_value_axes(lo, key, box, *rank);
    }
  }
  Box axes;
  for (NodeId entry : graph::list_items(lo.graph, box)) {
    if (const auto* range = lo.graph.as<Op::Range>(entry)) {
      axes.push_back(range_axis(lo, base::format("{}_{}", key, axes.size()), *range));
    } else {
      axes.push_back({lo.integer(0), int_operand(lo, entry)});
      check_extent(lo, axes.back().extent);
    }
  }
  return axes;
}

bool is_constant(const Lo& lo, const Box& box) {
  return std::ranges::all_of(
      box, [&](Axis axis) { return lo.constant(axis.start) && lo.constant(axis.extent) >= 0; });
}

Box box_when_read(Lo& lo, std::string_view key, Box box) {
  for (std::size_t a = 0; a < box.size(); ++a) {
    Ex extent = lo.when_read(box[a].extent, lo.integer(0));
    box[a].extent = lo.atom(base::format("e{}_{}", key, a), extent);
  }
  return box;
}

Ex site_count(Lo& lo, std::string_view key, const Box& box) {
  Ex count = box.empty() ? lo.integer(1) : box.front().extent;
  for (std::size_t a = 1; a < box.size(); ++a) {
    count = box_arithmetic(lo, base::format("n{}", key), RingOp::Mul, count, box[a].extent);
  }
  return count;
}

bool check_same_box(Lo& lo, const Box& first, const Box& second, std::string text) {
  std::optional<Ex> same;
  auto compare = [&](Ex a, Ex b) {
    if (a != b) same = lo.join(And, same, lo.bin(IEq, a, b));
  };
  for (std::size_t a = 0; a < first.size(); ++a) {
    compare(first[a].start, second.at(a).start);
    compare(first[a].extent, second.at(a).extent);
  }
  if (same) lo.check(*same, FailCode::FieldsDiffer, std::move(text));
  return same.has_value();
}

Ex row_major(Lo& lo, std::span<const Ex> coordinates, const Box& box) {
  std::optional<Ex> position;
  for (std::size_t a = 0; a < box.size(); ++a) {
    Ex offset = coordinates[a];
    if (lo.constant(box[a].start) != 0) offset = lo.bin(ISub, offset, box[a].start);
    position = position ? lo.bin(IAdd, lo.bin(IMul, *position, box[a].extent), offset) : offset;
  }
  return position.value_or(lo.integer(0));
}

Ex locate(Lo& lo, std::string_view key, std::span<const Ex> coordinates, const Box& box,
          FailCode code, std::string_view text) {
  std::vector<Ex> clamped;
  for (std::size_t a = 0; a < box.size(); ++a) {
    Ex stated = coordinates[a];
    Ex first = box[a].start;
    Reg held = lo.variable(base::format("c{}_{}", key, a), stated);
    Ex last = lo.let(base::format("h{}_{}", key, a),
                     lo.bin(ISub, lo.bin(IAdd, first, box[a].extent), lo.integer(1)));
    lo.check(lo.bin(And, lo.bin(IGe, stated, first), lo.bin(ILe, stated, last)), code,
             std::string(text));
    Ex coordinate = lo.r(held);
    lo.assign(held, lo.sel(lo.bin(IGt, coordinate, last), last, coordinate));
    lo.assign(held, lo.sel(lo.bin(ILt, coordinate, first), first, coordinate));
    clamped.push_back(coordinate);
  }
  return lo.let(base::format("q{}", key), row_major(lo, clamped, box));
}

bool may_miss(Lo& lo, const val::Field& field) {
  return lo.guard() && !(lo.constant(field.count) > 0);
}

}  // namespace sorvel::kernel::lower
