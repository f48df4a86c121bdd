// A value stated `T|None` is carried as its `T` beside a truth, its presence.

#include <algorithm>

#include "sorvel/kernel/lower/nodes/nodes.h"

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
bool reads_absence(const Lo& lo, NodeId node) {
  const auto* test = lo.graph.as<Op::Binary>(node);
  if (!test || (test->code != graph::BinOp::Eq && test->code != graph::BinOp::Ne)) return false;
  K left = lo.kinds.of(test->lhs);
  K right = lo.kinds.of(test->rhs);
  return left.is(K::None) || right.is(K::None) || (left.rank == 0 && right.rank == 0);
}

/// Whether the presence is a port's and the arms are known at the top of the unit, so that one
/// check there serves every loop.
bool is_decided_once(const Lo& lo, Ex presence, const Arms& arms) {
  auto at_top = [&](Literal literal) { return lo.depth_of(literal.node) == 0u; };
  return lo.unit().exprs.as<ex::Port>(presence) &&
         std::ranges::all_of(arms.conjunctions, [&](const Conjunction& conjunction) {
           return std::ranges::all_of(conjunction, at_top);
         });
}

Result<> check_present(Lo& lo, NodeId operand) {
  // These may be read as written, and then nothing else looks at what they hold.
  if (lo.graph.is<Op::Range>(operand) || lo.graph.is<Op::List>(operand)) {
    for (NodeId part : children(lo.graph, operand)) TRY(check_present(lo, part));
    return {};
  }
  std::optional<Ex> presence = lo.presence(operand);
  if (!presence) return {};

  // The arms of all its readers give one check for all of them. They may hold conditions of other
  // loops, which cannot be read here; this reader's own then serve.
  Arms demanded = lo.demands.contains(operand) ? lo.demands.at(operand) : Arms();
  if (!lo.arms_whole(demanded)) demanded = lo.arms;
  if (!lo.arms_whole(demanded)) {
    return base::fail(
        "the cone reads a value that may be absent under arms this realization has no condition "
        "to state — a `T|None` value is read where the document proves it stands "
        "(R:absence-value)");
  }
  lo.at_depth(is_decided_once(lo, *presence, demanded) ? 0 : lo.depth(),
              [&] { lo.check_present(operand, demanded); });
  return {};
}

}  // namespace

Result<> check_operands_present(Lo& lo, NodeId node) {
  if (reads_absence(lo, node)) return {};
  // A chain over no sites reads its operands all the same.
  Result<> outcome;
  lo.at_depth(lo.depth() - lo.chain_site.has_value(), [&] {
    for (NodeId operand : needed_operands(lo.graph, node)) {
      if (outcome) outcome = check_present(lo, operand);
    }
  });
  return outcome;
}

void note_presence(Lo& lo, NodeId node) {
  const Op& op = lo.graph.op(node);
  if (op.is<Op::None>()) {
    lo.set_presence(node, lo.boolean(false));
  } else if (const auto* port = op.as<Op::Port>()) {
    Slot slot = lo.slot_of(port->name);
    if (lo.unit().port(slot).optional) lo.set_presence(node, lo.port(slot, PortPart::Present));
  } else if (const auto* held = op.as<Op::Hold>()) {
    std::optional<Ex> presence = lo.presence(held->operand);
    if (presence) lo.set_presence(node, *presence);
  } else if (const auto* choice = op.as<Op::Conditional>()) {
    std::optional<Ex> then = lo.presence(choice->then_branch);
    std::optional<Ex> otherwise = lo.presence(choice->else_branch);
    if (!then && !otherwise) return;
    Ex yes = lo.boolean(true);
    Ex chosen = lo.sel(lo.truth_at(choice->cond), then.value_or(yes), otherwise.value_or(yes));
    lo.set_presence(node, lo.let(reg_name("has", node), chosen));
  }
}

}  // namespace sorvel::kernel::lower
