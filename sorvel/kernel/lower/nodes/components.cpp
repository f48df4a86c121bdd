#include "sorvel/kernel/lower/nodes/components.h"

#include "sorvel/kernel/lower/nodes/planes.h"
#include "sorvel/value/read.h"

namespace sorvel::kernel::lower {
void take_part(Lowering& lowering, NodeId node, NodeId whole, std::size_t offset) {
  KernelKind kind = lowering.context.kinds.of(node);
  if (kind.is_field() || kind.is(KernelKind::Truth)) {
    return lowering.values.put(
        node, [&](std::size_t j) { return lowering.values.at(whole, offset + j); });
  }
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < lowering.context.elem_of(node).dim(); ++j) {
    leaves.push_back(lowering.values.at(whole, offset + j));
  }
  lowering.bindings.bind(node, single_value(std::move(leaves)));
}

Result<> hold(Lowering& lowering, NodeId node, NodeId operand) {
  if (lowering.context.elem_of(node).leaves() != lowering.context.elem_of(operand).leaves()) {
    return base::fail(
        "a stated fiber a kernel realizes relabels leaves rather than promoting one, and this cone "
        "states a fit that promotes a leaf — a kernel takes the value the fit produces as an input "
        "(R:stated-fiber)");
  }
  if (!lowering.context.graph.fit(lowering.context.graph.as<Op::Hold>(node)->fit).optional)
    lowering.guards.check_present(operand, lowering.guards.arms);
  lowering.bindings.bind(node, lowering.bindings.value_of(operand));
  return {};
}

/// A colour holds its channels in linear light, and a read of one gives it encoded in sRGB.
void channel(Lowering& lowering, NodeId node, NodeId color, std::size_t offset) {
  lowering.values.put(node, [&](std::size_t) {
    return lowering.build.call(Fun::Srgb, lowering.values.real_at(color, offset));
  });
}

void component(Lowering& lowering, NodeId node, const Op::Component& op) {
  Result<value::Component> part = lowering.context.elem_of(op.operand).component(op.key);
  if (!part) base::unreachable("the kind pass read the key");
  if (lowering.context.elem_of(op.operand).is(value::ElemKind::Color) && part->offset < 3) {
    return channel(lowering, node, op.operand, part->offset);
  }
  take_part(lowering, node, op.operand, part->offset);
}

void payload(Lowering& lowering, NodeId node, const Op::SumPayload& op) {
  take_part(lowering, node, op.operand,
            lowering.context.elem_of(op.operand).sum_def()->offset(op.variant));
}

void variant(Lowering& lowering, NodeId node, const Op::Variant& op) {
  const value::SumDef& sum = *lowering.context.graph.roster(op.roster).sum_def();
  auto plan =
      value::embed_plan(sum.variants[op.variant].fiber, lowering.context.elem_of(op.payload));
  if (!plan) base::unreachable("the kind pass admitted the payload");
  std::size_t offset = sum.offset(op.variant);
  std::vector<Ty> carriers = lowering.context.carriers(node);
  lowering.values.put(node, [&](std::size_t j) {
    if (j == 0) return lowering.build.integer(op.variant);
    if (j < offset || j >= offset + plan->size()) return lowering.build.zero(carriers[j]);
    return embedded(lowering, lowering.bindings.value_of(op.payload), *plan, j - offset);
  });
}

}  // namespace sorvel::kernel::lower
