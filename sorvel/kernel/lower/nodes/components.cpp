// The operations that move leaves between a value and its parts, and compute nothing.

#include "sorvel/kernel/lower/nodes/nodes.h"
#include "sorvel/value/read.h"

namespace sorvel::kernel::lower {
namespace {

/// Binds `node` to the leaves of `whole` from `offset` on.
void take_part(Lo& lo, NodeId node, NodeId whole, std::size_t offset) {
  K kind = lo.kinds.of(node);
  if (kind.is_field() || kind.is(K::Truth)) {
    return lo.put(node, [&](std::size_t j) { return lo.at(whole, offset + j); });
  }
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < lo.elem_of(node).dim(); ++j) {
    leaves.push_back(lo.at(whole, offset + j));
  }
  lo.bind(node, single_value(std::move(leaves)));
}

}  // namespace

Result<> hold(Lo& lo, NodeId node, NodeId operand) {
  if (lo.elem_of(node).leaves() != lo.elem_of(operand).leaves()) {
    return base::fail(
        "a stated fiber a kernel realizes relabels leaves rather than promoting one, and this cone "
        "states a fit that promotes a leaf — a kernel takes the value the fit produces as an input "
        "(R:stated-fiber)");
  }
  if (!lo.graph.fit(lo.graph.as<Op::Hold>(node)->fit).optional) lo.check_present(operand, lo.arms);
  lo.bind(node, lo.value_of(operand));
  return {};
}

void component(Lo& lo, NodeId node, const Op::Component& op) {
  Result<value::Component> part = lo.elem_of(op.operand).component(op.key);
  if (!part) base::unreachable("the kind pass read the key");
  take_part(lo, node, op.operand, part->offset);
}

void payload(Lo& lo, NodeId node, const Op::SumPayload& op) {
  take_part(lo, node, op.operand, lo.elem_of(op.operand).sum_def()->offset(op.variant));
}

void variant(Lo& lo, NodeId node, const Op::Variant& op) {
  const value::SumDef& sum = *lo.graph.roster(op.roster).sum_def();
  auto plan = value::embed_plan(sum.variants[op.variant].fiber, lo.elem_of(op.payload));
  if (!plan) base::unreachable("the kind pass admitted the payload");
  std::size_t offset = sum.offset(op.variant);
  std::vector<Ty> carriers = lo.carriers(node);
  lo.put(node, [&](std::size_t j) {
    if (j == 0) return lo.integer(op.variant);
    if (j < offset || j >= offset + plan->size()) return lo.zero(carriers[j]);
    return embedded(lo, lo.value_of(op.payload), *plan, j - offset);
  });
}

}  // namespace sorvel::kernel::lower
