#include "sorvel/kernel/lower/nodes/subscripts.h"

#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/components.h"
#include "sorvel/kernel/lower/nodes/planes.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;
using graph::SelOp;

void site_read(Lowering& lowering, NodeId node, const val::Field& field,
               std::span<const SelOp> selectors) {
  bool one_for_each_axis = selectors.size() == field.box.size();
  std::vector<Ex> coordinates;
  for (std::size_t a = 0; a < field.box.size(); ++a) {
    NodeId selector = selectors[one_for_each_axis ? a : 0].as<SelOp::Index>()->node;
    coordinates.push_back(lowering.values.int_at(selector, one_for_each_axis ? 0 : a));
  }
  Ex position = locate(lowering, reg_name("", node), coordinates, field.box, FailCode::SiteRead);
  auto sample = [&](std::size_t j) { return lowering.build.load(field.planes[j], position); };
  if (!may_miss(lowering, field)) return lowering.values.put(node, sample);

  std::vector<Ex> leaves;
  Block loads;
  for (std::size_t j = 0; j < field.planes.size(); ++j) {
    Reg leaf = lowering.emitter.variable(reg_name("t", node, {j}),
                                         lowering.build.zero(lowering.build.ty_of(sample(j))));
    loads.push_back(stmt::Assign{leaf, sample(j)});
    leaves.push_back(lowering.build.r(leaf));
  }
  lowering.emitter.emit(stmt::If{
      lowering.build.bin(IGt, field.count, lowering.build.integer(0)), std::move(loads), {}});
  if (lowering.context.kinds.of(node).is(KernelKind::Truth))
    return lowering.values.put(node, leaves.front());
  lowering.bindings.bind(node, single_value(std::move(leaves)));
}

void gather(Lowering& lowering, NodeId node, const val::Field& field, const val::Field& index) {
  std::string key = reg_name("", node);
  bool checked = check_same_box(lowering, field.box, index.box,
                                "a broadcasted index reads the field at its own sites, so the two "
                                "stand over one box (R:subscript-type)");
  Box box = checked ? box_when_read(lowering, key, field.box) : field.box;
  Ex count = checked && lowering.guards.guard() ? box.front().extent : field.count;
  std::vector<Ex> planes = alloc_planes(lowering, "t", node, count);
  lowering.emitter.for_each_site(reg_name("i", node), count, [&](Ex site) {
    Ex coordinate =
        lowering.emitter.let(reg_name("g", node), lowering.build.load(index.planes.front(), site));
    Ex position = locate(lowering, key, {&coordinate, 1}, field.box, FailCode::SiteRead,
                         "a gather reads the field at the coordinate its index states, and that "
                         "coordinate stands inside the field's own box (R:subscript-type)");
    store_site(lowering, planes, site,
               [&](std::size_t j) { return lowering.build.load(field.planes[j], position); });
  });
  lowering.bindings.bind(node, val::Field{std::move(planes), count, std::move(box), true});
}

/// The answer keeps the coordinates of the field, and a part of a List counts from 0 as the List
/// does. The field's box may end at 2⁶³, which no Int
/// holds, so each bound of the slice is measured from the box's first site. A coordinate not below
/// that site whose distance from it is negative lies 2⁶³ or more past it, where no extent reaches.
void restriction(Lowering& lowering, NodeId node, const val::Field& field,
                 const SelOp::Slice& slice, bool of_list) {
  Axis whole = field.box.front();
  auto& build = lowering.build;
  Ex start = slice.start ? int_operand(lowering, *slice.start) : whole.start;
  Ex skipped = build.bin(ISub, start, whole.start);
  Ex held = build.bin(And, build.bin(IGe, start, whole.start),
                      build.bin(And, build.bin(IGe, skipped, build.integer(0)),
                                build.bin(ILe, skipped, whole.extent)));
  Ex count = build.bin(ISub, whole.extent, skipped);
  if (slice.end) {
    // The slice ends after `hi`, or at it: within the box unless it lies past the box's end.
    Ex hi = int_operand(lowering, *slice.end);
    Ex reach = build.bin(ISub, hi, whole.start);
    Ex room = build.bin(ISub, whole.extent, build.integer(slice.inclusive));
    Ex ends_inside =
        build.bin(And, build.bin(IGe, reach, build.integer(0)), build.bin(ILe, reach, room));
    held = build.bin(And, held, build.bin(Or, build.bin(ILt, hi, whole.start), ends_inside));
    Ex taken = build.bin(IAdd, build.bin(ISub, hi, start), build.integer(slice.inclusive));
    count = build.sel(build.bin(ILt, hi, start), build.integer(0), taken);
  }
  lowering.guards.check(held, FailCode::RangeSubscript);

  start =
      lowering.emitter.atom(reg_name("lo", node), lowering.guards.when_read(start, whole.start));
  count =
      lowering.emitter.let(reg_name("n", node), lowering.guards.when_read(count, build.integer(0)));
  std::vector<Ex> planes = alloc_planes(lowering, "t", node, count);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lowering.emitter.emit(
        stmt::Copy{planes[j], field.planes[j], build.bin(ISub, start, whole.start), count});
  }
  if (of_list)
    return lowering.bindings.bind(node, series(lowering, std::move(planes), count, true));
  lowering.bindings.bind(node, val::Field{std::move(planes), count, {{start, count}}, true});
}

/// An item of a List written out, read at a constant inside it, is the item as it was computed:
/// no field of the items is stored to read it back from.
bool read_item(Lowering& lowering, NodeId node, const Op::Subscript& op) {
  const Graph& graph = lowering.context.graph;
  const auto* list = graph.as<Op::List>(op.base);
  const auto* index = op.selectors.size() == 1 ? op.selectors.front().as<SelOp::Index>() : nullptr;
  const auto* at = index ? graph.as<Op::Int>(index->node) : nullptr;
  if (!list || !at || at->value < 0 || static_cast<std::size_t>(at->value) >= list->items.size()) {
    return false;
  }
  // An item that the kinds never reached, as where the read was kinded without the List, is
  // left to the read of the List.
  NodeId item = list->items[static_cast<std::size_t>(at->value)];
  std::optional<KernelKind> item_kind = lowering.context.kinds.get(item);
  if (!item_kind || *item_kind != lowering.context.kinds.of(node)) return false;
  lowering.values.put(node, [&](std::size_t j) { return lowering.values.at(item, j); });
  return true;
}

/// A row whose columns share one fiber, read at a computed column: each leaf is chosen among the
/// columns' by comparisons, with no memory to index, after a check that the column is one of them.
void chosen_column(Lowering& lowering, NodeId node, NodeId row_node, const value::ProductDef& row,
                   NodeId column) {
  auto& build = lowering.build;
  std::size_t columns = row.fields.size();
  Ex at = lowering.emitter.let(reg_name("k", node), int_operand(lowering, column));
  Ex inside = build.bin(And, build.bin(IGe, at, build.integer(0)),
                        build.bin(ILt, at, build.integer(static_cast<std::int64_t>(columns))));
  lowering.guards.check(inside, FailCode::SiteRead);
  auto leaf = [&](std::size_t j) {
    Ex chosen = lowering.values.at(row_node, row.offset(columns - 1) + j);
    for (std::size_t c = columns - 1; c-- > 0;) {
      chosen = build.sel(build.bin(IEq, at, build.integer(static_cast<std::int64_t>(c))),
                         lowering.values.at(row_node, row.offset(c) + j), chosen);
    }
    return chosen;
  };
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < lowering.context.elem_of(node).dim(); ++j) leaves.push_back(leaf(j));
  lowering.bindings.bind(node, single_value(std::move(leaves)));
}

}  // namespace

void subscript(Lowering& lowering, NodeId node, const Op::Subscript& op) {
  // Its reduction folds the sites that it selects.
  if (lowering.context.kinds.reduced_selections.contains(node)) return;
  if (read_item(lowering, node, op)) return;
  // A row of a table, read at the constant of a column or at a computed one.
  if (!lowering.context.kinds.of(op.base).is_field()) {
    NodeId column = op.selectors.front().as<SelOp::Index>()->node;
    const value::ProductDef& row = *lowering.context.elem_of(op.base).product_def();
    const auto* constant = lowering.context.graph.as<Op::Int>(column);
    if (!constant) return chosen_column(lowering, node, op.base, row, column);
    return take_part(lowering, node, op.base,
                     row.offset(static_cast<std::size_t>(constant->value)));
  }
  val::Field field = lowering.bindings.field_of(op.base);
  if (!lowering.context.kinds.of(node).is_field())
    return site_read(lowering, node, field, op.selectors);
  const graph::kind::Kind* base = lowering.context.kinds.document_kind(op.base);
  bool of_list = base && base->is<graph::kind::Case::List>();
  if (const auto* slice = op.selectors.front().as<SelOp::Slice>()) {
    return restriction(lowering, node, field, *slice, of_list);
  }
  NodeId index = op.selectors.front().as<SelOp::Index>()->node;
  if (const auto* range = lowering.context.graph.as<Op::Range>(index)) {
    return restriction(lowering, node, field, {range->lo, range->hi, range->inclusive}, of_list);
  }
  gather(lowering, node, field, lowering.bindings.field_of(index));
}

}  // namespace sorvel::kernel::lower
