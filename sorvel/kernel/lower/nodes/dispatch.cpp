#include "base/match.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/kernel/lower/builtins/builtins.h"
#include "sorvel/kernel/lower/nodes/nodes.h"

namespace sorvel::kernel::lower {
namespace {

/// An operation that has nothing to refuse.
void certain(Lowering& lowering, NodeId node) {
  base::match(
      lowering.graph.op(node).form,  //
      [&](const Op::Int& op) { lowering.bind(node, val::Num{lowering.integer(op.value)}); },
      [&](const Op::Real& op) { lowering.bind(node, val::Num{lowering.real(op.value)}); },
      [&](const Op::Bool& op) { lowering.bind(node, val::Truth{lowering.boolean(op.value)}); },
      [&](const Op::Port& op) { port_read(lowering, node, lowering.slot_of(op.name)); },
      [&](const Op::Pos& op) {
        lowering.put(node, [&](std::size_t j) { return lowering.at(op.operand, j); });
      },
      [&](const Op::Neg& op) { negation(lowering, node, op.operand); },
      [&](const Op::Not& op) {
        lowering.put(node, lowering.logical_not(lowering.truth_at(op.operand)));
      },
      [&](const Op::Binary& op) { comparison(lowering, node, op); },
      [&](const Op::But& op) { but(lowering, node, op); },
      [&](const Op::SiteBut& op) { site_but(lowering, node, op); },
      [&](const Op::Subscript& op) { subscript(lowering, node, op); },
      [&](const Op::Component& op) { component(lowering, node, op); },
      [&](const Op::Variant& op) { variant(lowering, node, op); },
      [&](const Op::SumTag& op) { lowering.bind(node, val::Num{lowering.at(op.operand)}); },
      [&](const Op::SumPayload& op) { payload(lowering, node, op); },
      [&](const Op::Present& op) { lowering.bind(node, lowering.value_of(op.operand)); },
      [](const auto&) { base::unreachable("classification and the kind pass refused this op"); });
}

}  // namespace

Result<> node_at(Lowering& lowering, NodeId node) {
  if (lowering.port_fed.contains(node)) {
    port_read(lowering, node, lowering.port_fed.at(node));
    return {};
  }
  TRY(check_operands_present(lowering, node));
  note_presence(lowering, node);
  KernelKind kind = lowering.kinds.of(node);
  if (!kind.has_value()) return {};
  if (auto fraction = kinds::fraction_literal(lowering.graph, node)) {
    lowering.bind(node, val::Num{lowering.real(fraction->to_f64())});
    return {};
  }

  const Op& op = lowering.graph.op(node);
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

std::vector<Ex> alloc_planes(Lowering& lowering, std::string_view prefix, NodeId node, Ex count) {
  std::vector<Ex> planes;
  for (Ty sample : lowering.carriers(node)) {
    planes.push_back(lowering.alloc(reg_name(prefix, node, {planes.size()}), sample, count));
  }
  return planes;
}

void store_site(Lowering& lowering, std::span<const Ex> planes, Ex position,
                base::FunctionRef<Ex(std::size_t)> leaf) {
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lowering.emit(stmt::Store{planes[j], position,
                              lowering.conv(leaf(j), lowering.unit().plane_sample(planes[j]))});
  }
}

val::Field series(Lowering& lowering, std::vector<Ex> planes, Ex count, bool owned) {
  return {std::move(planes), count, {{lowering.integer(0), count}}, owned};
}

Ex embedded(Lowering& lowering, const Val& narrow, std::span<const std::optional<std::size_t>> plan,
            std::size_t leaf) {
  return plan[leaf] ? lowering.site(narrow, *plan[leaf], lowering.chain_site) : lowering.real(0.0);
}

}  // namespace sorvel::kernel::lower
