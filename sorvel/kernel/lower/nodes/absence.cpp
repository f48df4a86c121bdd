#include "sorvel/kernel/lower/nodes/absence.h"

#include <algorithm>

namespace sorvel::kernel::lower {
namespace {

/// The operands that must hold a value before `node` is computed. A loop checks its own bodies.
graph::Operands needed_operands(const Graph& graph, NodeId node) {
  const Op& op = graph.op(node);
  graph::Operands needed;
  if (const auto* choice = op.as<Op::Conditional>()) {
    needed.push_back(choice->cond);
  } else if (const auto* fold = op.as<Op::Fold>()) {
    if (!fold->reduce) needed.push_back(fold->seed);
    if (fold->driver) needed.push_back(*fold->driver);
    needed.push_back(fold->max_iter);
  } else if (const auto* loop = op.as<Op::Comprehension>()) {
    needed.push_back(loop->domain);
    for (const graph::Clause& clause : loop->clauses) needed.push_back(clause.box);
  } else if (!op.is<Op::Hold>()) {
    needed = children(graph, node);
  }
  return needed;
}

/// `==` and `!=` read absence as a value of its own, between `none` and single values. Between a
/// field and an absent value the evaluator answers one truth, which no field of truths holds.
bool reads_absence(const Lowering& lowering, NodeId node) {
  const auto* test = lowering.context.graph.as<Op::Binary>(node);
  if (!test || (test->code != graph::BinOp::Eq && test->code != graph::BinOp::Ne)) return false;
  KernelKind left = lowering.context.kinds.of(test->lhs);
  KernelKind right = lowering.context.kinds.of(test->rhs);
  return left.is(KernelKind::None) || right.is(KernelKind::None) ||
         (left.rank == 0 && right.rank == 0);
}

/// Whether the presence is a port's and the arms are known at the top of the unit, so that one
/// check there serves every loop.
bool is_decided_once(const Lowering& lowering, Ex presence, const Arms& arms) {
  auto at_top = [&](Literal literal) { return lowering.bindings.depth_of(literal.node) == 0u; };
  return lowering.context.unit.exprs.as<ex::Port>(presence) &&
         std::ranges::all_of(arms.conjunctions, [&](const Conjunction& conjunction) {
           return std::ranges::all_of(conjunction, at_top);
         });
}

Result<> check_present(Lowering& lowering, NodeId operand) {
  // These may be read as written, and then nothing else looks at what they hold.
  if (lowering.context.graph.is<Op::Range>(operand) ||
      lowering.context.graph.is<Op::List>(operand)) {
    for (NodeId part : children(lowering.context.graph, operand))
      TRY(check_present(lowering, part));
    return {};
  }
  std::optional<Ex> presence = lowering.bindings.presence(operand);
  if (!presence) return {};

  // The arms of all its readers give one check for all of them. They may hold conditions of other
  // loops, which cannot be read here; this reader's own then serve.
  Arms demanded =
      lowering.guards.demands.contains(operand) ? lowering.guards.demands.at(operand) : Arms();
  if (!lowering.guards.arms_whole(demanded)) demanded = lowering.guards.arms;
  if (!lowering.guards.arms_whole(demanded)) {
    return base::fail(
        "the cone reads a value that may be absent under arms this realization has no condition "
        "to state — a `T|None` value is read where the document proves it stands "
        "(R:absence-value)");
  }
  lowering.emitter.at_depth(
      is_decided_once(lowering, *presence, demanded) ? 0 : lowering.emitter.depth(),
      [&] { lowering.guards.check_present(operand, demanded); });
  return {};
}

}  // namespace

Result<> check_operands_present(Lowering& lowering, NodeId node) {
  if (reads_absence(lowering, node)) return {};
  // A chain over no sites reads its operands all the same.
  Result<> outcome;
  lowering.emitter.at_depth(lowering.emitter.depth() - lowering.context.chain_site.has_value(),
                            [&] {
                              for (NodeId operand : needed_operands(lowering.context.graph, node)) {
                                if (outcome) outcome = check_present(lowering, operand);
                              }
                            });
  return outcome;
}

void note_presence(Lowering& lowering, NodeId node) {
  const Op& op = lowering.context.graph.op(node);
  if (op.is<Op::None>()) {
    lowering.bindings.set_presence(node, lowering.build.boolean(false));
  } else if (const auto* port = op.as<Op::Port>()) {
    Slot slot = lowering.context.slot_of(port->name);
    if (lowering.context.unit.port(slot).optional)
      lowering.bindings.set_presence(node, lowering.build.port(slot, PortPart::Present));
  } else if (const auto* held = op.as<Op::Hold>()) {
    std::optional<Ex> presence = lowering.bindings.presence(held->operand);
    if (presence) lowering.bindings.set_presence(node, *presence);
  } else if (const auto* choice = op.as<Op::Conditional>()) {
    std::optional<Ex> then = lowering.bindings.presence(choice->then_branch);
    std::optional<Ex> otherwise = lowering.bindings.presence(choice->else_branch);
    if (!then && !otherwise) return;
    Ex yes = lowering.build.boolean(true);
    Ex chosen = lowering.build.sel(lowering.values.truth_at(choice->cond), then.value_or(yes),
                                   otherwise.value_or(yes));
    lowering.bindings.set_presence(node, lowering.emitter.let(reg_name("has", node), chosen));
  }
}

}  // namespace sorvel::kernel::lower
