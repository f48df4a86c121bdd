#include "base/match.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/kernel/lower/builtins/builtins.h"
#include "sorvel/kernel/lower/nodes/nodes.h"

namespace sorvel::kernel::lower {
namespace {

/// An operation that has nothing to refuse.
void certain(Lo& lo, NodeId node) {
  base::match(
      lo.graph.op(node).form,  //
      [&](const Op::Int& op) { lo.bind(node, val::Num{lo.integer(op.value)}); },
      [&](const Op::Real& op) { lo.bind(node, val::Num{lo.real(op.value)}); },
      [&](const Op::Bool& op) { lo.bind(node, val::Truth{lo.boolean(op.value)}); },
      [&](const Op::Port& op) { port_read(lo, node, lo.slot_of(op.name)); },
      [&](const Op::Pos& op) { lo.put(node, [&](std::size_t j) { return lo.at(op.operand, j); }); },
      [&](const Op::Neg& op) { negation(lo, node, op.operand); },
      [&](const Op::Not& op) { lo.put(node, lo.logical_not(lo.truth_at(op.operand))); },
      [&](const Op::Binary& op) { comparison(lo, node, op); },
      [&](const Op::But& op) { but(lo, node, op); },
      [&](const Op::SiteBut& op) { site_but(lo, node, op); },
      [&](const Op::Subscript& op) { subscript(lo, node, op); },
      [&](const Op::Component& op) { component(lo, node, op); },
      [&](const Op::Variant& op) { variant(lo, node, op); },
      [&](const Op::SumTag& op) { lo.bind(node, val::Num{lo.at(op.operand)}); },
      [&](const Op::SumPayload& op) { payload(lo, node, op); },
      [&](const Op::Present& op) { lo.bind(node, lo.value_of(op.operand)); },
      [](const auto&) { base::unreachable("classification and the kind pass refused this op"); });
}

}  // namespace

Result<> node_at(Lo& lo, NodeId node) {
  if (lo.port_fed.contains(node)) {
    port_read(lo, node, lo.port_fed.at(node));
    return {};
  }
  TRY(check_operands_present(lo, node));
  note_presence(lo, node);
  K kind = lo.kinds.of(node);
  if (!kind.has_value()) return {};
  if (auto fraction = kinds::fraction_literal(lo.graph, node)) {
    lo.bind(node, val::Num{lo.real(fraction->to_f64())});
    return {};
  }

  const Op& op = lo.graph.op(node);
  if (const auto* items = graph::literal_items(op)) return list(lo, node, *items);
  if (op.is<Op::Binary>() && kind.is(K::Fiber)) return arithmetic(lo, node, *op.as<Op::Binary>());
  if (const auto* choice = op.as<Op::Conditional>()) return conditional(lo, node, *choice);
  if (const auto* called = op.as<Op::Call>()) return call(lo, node, *called);
  if (const auto* held = op.as<Op::Hold>()) return hold(lo, node, held->operand);
  if (const auto* loop = op.as<Op::Fold>()) return fold(lo, node, *loop);
  if (const auto* loop = op.as<Op::Comprehension>()) return comprehension(lo, node, *loop);
  certain(lo, node);
  return {};
}

std::vector<Ex> alloc_planes(Lo& lo, std::string_view prefix, NodeId node, Ex count) {
  std::vector<Ex> planes;
  for (Ty sample : lo.carriers(node)) {
    planes.push_back(lo.alloc(reg_name(prefix, node, {planes.size()}), sample, count));
  }
  return planes;
}

void store_site(Lo& lo, std::span<const Ex> planes, Ex position,
                base::FunctionRef<Ex(std::size_t)> leaf) {
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lo.emit(stmt::Store{planes[j], position, lo.conv(leaf(j), lo.unit().plane_sample(planes[j]))});
  }
}

val::Field series(Lo& lo, std::vector<Ex> planes, Ex count, bool owned) {
  return {std::move(planes), count, {{lo.integer(0), count}}, owned};
}

Ex embedded(Lo& lo, const Val& narrow, std::span<const std::optional<std::size_t>> plan,
            std::size_t leaf) {
  return plan[leaf] ? lo.site(narrow, *plan[leaf], lo.chain_site) : lo.real(0.0);
}

}  // namespace sorvel::kernel::lower
