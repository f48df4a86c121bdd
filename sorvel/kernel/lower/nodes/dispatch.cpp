#include "sorvel/kernel/lower/nodes/dispatch.h"

#include "base/match.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/kernel/lower/builtins/call.h"
#include "sorvel/kernel/lower/nodes/absence.h"
#include "sorvel/kernel/lower/nodes/arithmetic.h"
#include "sorvel/kernel/lower/nodes/comparisons.h"
#include "sorvel/kernel/lower/nodes/components.h"
#include "sorvel/kernel/lower/nodes/comprehensions.h"
#include "sorvel/kernel/lower/nodes/conditionals.h"
#include "sorvel/kernel/lower/nodes/folds.h"
#include "sorvel/kernel/lower/nodes/lists.h"
#include "sorvel/kernel/lower/nodes/overrides.h"
#include "sorvel/kernel/lower/nodes/ports.h"
#include "sorvel/kernel/lower/nodes/subscripts.h"

namespace sorvel::kernel::lower {
namespace {

/// An operation that has nothing to refuse.
void certain(Lowering& lowering, NodeId node) {
  base::match(
      lowering.context.graph.op(node).form,  //
      [&](const Op::Int& op) {
        lowering.bindings.bind(node, val::Num{lowering.build.integer(op.value)});
      },
      [&](const Op::Real& op) {
        lowering.bindings.bind(node, val::Num{lowering.build.real(op.value)});
      },
      [&](const Op::Bool& op) {
        lowering.bindings.bind(node, val::Truth{lowering.build.boolean(op.value)});
      },
      [&](const Op::Port& op) { port_read(lowering, node, lowering.context.slot_of(op.name)); },
      [&](const Op::Pos& op) {
        lowering.values.put(node, [&](std::size_t j) { return lowering.values.at(op.operand, j); });
      },
      [&](const Op::Neg& op) { negation(lowering, node, op.operand); },
      [&](const Op::Not& op) {
        lowering.values.put(node, lowering.build.logical_not(lowering.values.truth_at(op.operand)));
      },
      [&](const Op::Binary& op) { comparison(lowering, node, op); },
      [&](const Op::But& op) { but(lowering, node, op); },
      [&](const Op::SiteBut& op) { site_but(lowering, node, op); },
      [&](const Op::Subscript& op) { subscript(lowering, node, op); },
      [&](const Op::Join& op) { join(lowering, node, op); },
      [&](const Op::Component& op) { component(lowering, node, op); },
      [&](const Op::Variant& op) { variant(lowering, node, op); },
      [&](const Op::SumTag& op) {
        lowering.bindings.bind(node, val::Num{lowering.values.at(op.operand)});
      },
      [&](const Op::SumPayload& op) { payload(lowering, node, op); },
      [&](const Op::Present& op) {
        lowering.bindings.bind(node, lowering.bindings.value_of(op.operand));
      },
      [](const auto&) { base::unreachable("classification and the kind pass refused this op"); });
}

}  // namespace

Result<> node_at(Lowering& lowering, NodeId node) {
  if (lowering.context.port_fed.contains(node)) {
    port_read(lowering, node, lowering.context.port_fed.at(node));
    return {};
  }
  TRY(check_operands_present(lowering, node));
  note_presence(lowering, node);
  KernelKind kind = lowering.context.kinds.of(node);
  if (!kind.has_value()) return {};
  if (auto fraction = kinds::fraction_literal(lowering.context.graph, node)) {
    lowering.bindings.bind(node, val::Num{lowering.build.real(fraction->to_f64())});
    return {};
  }

  const Op& op = lowering.context.graph.op(node);
  if (const auto* items = graph::literal_items(op)) return list(lowering, node, *items);
  if (op.is<Op::Binary>() && kind.is(KernelKind::Fiber))
    return arithmetic(lowering, node, *op.as<Op::Binary>());
  if (const auto* choice = op.as<Op::Conditional>()) return conditional(lowering, node, *choice);
  if (const auto* called = op.as<Op::Call>()) return call(lowering, node, *called);
  if (const auto* held = op.as<Op::Hold>()) return hold(lowering, node, held->operand);
  if (const auto* loop = op.as<Op::Fold>()) return fold(lowering, node, *loop);
  if (const auto* loop = op.as<Op::Comprehension>()) return comprehension(lowering, node, *loop);
  certain(lowering, node);
  return {};
}

}  // namespace sorvel::kernel::lower
