// Reads of a field at a site, through a field of coordinates, and over a range.

#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/nodes.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;
using graph::SelOp;

void site_read(Lo& lo, NodeId node, const val::Field& field, std::span<const SelOp> selectors) {
  bool one_for_each_axis = selectors.size() == field.box.size();
  std::vector<Ex> coordinates;
  for (std::size_t a = 0; a < field.box.size(); ++a) {
    NodeId selector = selectors[one_for_each_axis ? a : 0].as<SelOp::Index>()->node;
    coordinates.push_back(lo.int_at(selector, one_for_each_axis ? 0 : a));
  }
  Ex position = locate(lo, reg_name("", node), coordinates, field.box, FailCode::SiteRead);
  auto sample = [&](std::size_t j) { return lo.load(field.planes[j], position); };
  if (!may_miss(lo, field)) return lo.put(node, sample);

  std::vector<Ex> leaves;
  Block loads;
  for (std::size_t j = 0; j < field.planes.size(); ++j) {
    Reg leaf = lo.variable(reg_name("t", node, {j}), lo.zero(lo.ty_of(sample(j))));
    loads.push_back(stmt::Assign{leaf, sample(j)});
    leaves.push_back(lo.r(leaf));
  }
  lo.emit(stmt::If{lo.bin(IGt, field.count, lo.integer(0)), std::move(loads), {}});
  if (lo.kinds.of(node).is(K::Truth)) return lo.put(node, leaves.front());
  lo.bind(node, single_value(std::move(leaves)));
}

void gather(Lo& lo, NodeId node, const val::Field& field, const val::Field& index) {
  std::string key = reg_name("", node);
  bool checked = check_same_box(lo, field.box, index.box,
                                "a broadcasted index reads the field at its own sites, so the two "
                                "stand over one box (R:subscript-type)");
  Box box = checked ? box_when_read(lo, key, field.box) : field.box;
  Ex count = checked && lo.guard() ? box.front().extent : field.count;
  std::vector<Ex> planes = alloc_planes(lo, "t", node, count);
  lo.for_each_site(reg_name("i", node), count, [&](Ex site) {
    Ex coordinate = lo.let(reg_name("g", node), lo.load(index.planes.front(), site));
    Ex position = locate(lo, key, {&coordinate, 1}, field.box, FailCode::SiteRead,
                         "a gather reads the field at the coordinate its index states, and that "
                         "coordinate stands inside the field's own box (R:subscript-type)");
    store_site(lo, planes, site, [&](std::size_t j) { return lo.load(field.planes[j], position); });
  });
  lo.bind(node, val::Field{std::move(planes), count, std::move(box), true});
}

/// The answer keeps the coordinates of the field.
void restriction(Lo& lo, NodeId node, const val::Field& field, const SelOp::Slice& slice) {
  Axis whole = field.box.front();
  Ex whole_end = lo.bin(IAdd, whole.start, whole.extent);
  Ex start = slice.start ? int_operand(lo, *slice.start) : whole.start;
  Ex end = slice.end ? box_arithmetic(lo, reg_name("h", node), RingOp::Add,
                                      int_operand(lo, *slice.end), lo.integer(slice.inclusive))
                     : whole_end;
  end = at_least(lo, reg_name("hi", node), end, start);
  lo.check(lo.bin(And, lo.bin(IGe, start, whole.start), lo.bin(ILe, end, whole_end)),
           FailCode::RangeSubscript);

  start = lo.atom(reg_name("lo", node), lo.when_read(start, whole.start));
  Ex count = lo.let(reg_name("n", node), lo.bin(ISub, lo.when_read(end, whole.start), start));
  std::vector<Ex> planes = alloc_planes(lo, "t", node, count);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lo.emit(stmt::Copy{planes[j], field.planes[j], lo.bin(ISub, start, whole.start), count});
  }
  lo.bind(node, val::Field{std::move(planes), count, {{start, count}}, true});
}

}  // namespace

void subscript(Lo& lo, NodeId node, const Op::Subscript& op) {
  val::Field field = lo.field_of(op.base);
  if (!lo.kinds.of(node).is_field()) return site_read(lo, node, field, op.selectors);
  if (const auto* slice = op.selectors.front().as<SelOp::Slice>()) {
    return restriction(lo, node, field, *slice);
  }
  NodeId index = op.selectors.front().as<SelOp::Index>()->node;
  if (const auto* range = lo.graph.as<Op::Range>(index)) {
    return restriction(lo, node, field, {range->lo, range->hi, range->inclusive});
  }
  gather(lo, node, field, lo.field_of(index));
}

}  // namespace sorvel::kernel::lower
