#include "sorvel/graph/lower/node_queries.h"

#include "base/depth.h"
#include "base/match.h"
#include "sorvel/graph/lower/lowerer.h"

namespace sorvel::graph::lower {

using value::Elem;

std::optional<NodeId> NodeQueries::tested_for_none(NodeId condition) const {
  const auto* test = context_.graph.as<Op::Binary>(condition);
  if (!test || test->code != BinOp::Eq || !context_.graph.is<Op::None>(test->rhs))
    return std::nullopt;
  return test->lhs;
}

bool NodeQueries::optional_of(NodeId node) const {
  Nodes pending = {node};
  std::unordered_set<NodeId> visited;
  while (!pending.empty()) {
    NodeId next = pending.back();
    pending.pop_back();
    bool optional = base::match(
        context_.graph.op(next).form, [](const Op::None&) { return true; },
        [&](const Op::State& state) { return context_.graph.is<Op::None>(state.initial); },
        [&](const Op::Hold& hold) { return context_.graph.fit(hold.fit).optional; },
        [&](const Op::Port& port) {
          const ast::Item* item = context_.port_item(port.name);
          return item &&
                 (item->stated ? item->stated->or_none : item->value->is<ast::Expr::None>());
        },
        [&](const Op::Conditional& choice) {
          if (!visited.insert(next).second) return false;
          if (tested_for_none(choice.cond) != choice.else_branch)
            pending.push_back(choice.else_branch);
          pending.push_back(choice.then_branch);
          return false;
        },
        [](const auto&) { return false; });
    if (optional) return true;
  }
  return false;
}

std::optional<Elem> NodeQueries::fiber_of(NodeId node) {
  while (const auto* state = context_.graph.as<Op::State>(node)) node = state->initial;

  if (const auto* hold = context_.graph.as<Op::Hold>(node)) {
    const fit::Fit& fit = context_.graph.fit(hold->fit);
    if (fit.one_of.empty() && !fit.of_contents()) return fit.fiber;
  }
  const auto* port = context_.graph.as<Op::Port>(node);
  const ast::Item* item = port ? context_.port_item(port->name) : nullptr;
  if (!item || !item->stated) return std::nullopt;

  Result<fit::Proto> proto = lowerer_.prototypes.resolve_proto(item->stated->fiber);
  if (!proto) return std::nullopt;
  if (const auto* single = proto->as<fit::Proto::Fiber>()) return single->fiber;
  if (const auto* array = proto->as<fit::Proto::Array>()) return array->fiber;
  return std::nullopt;
}

std::optional<Elem> NodeQueries::stated_sum(NodeId node) {
  if (const auto* hold = context_.graph.as<Op::Hold>(node)) {
    const fit::Fit& fit = context_.graph.fit(hold->fit);
    if (!fit.one_of.empty() && !fit.of_contents()) return fit.one_of.front();
  }
  const auto* port = context_.graph.as<Op::Port>(node);
  const ast::Item* item = port ? context_.port_item(port->name) : nullptr;
  if (item && item->stated) {
    Result<fit::Proto> proto = lowerer_.prototypes.resolve_proto(item->stated->fiber);
    const auto* generic = proto ? proto->as<fit::Proto::Generic>() : nullptr;
    if (generic && !generic->instances.empty()) return generic->instances.front();
  }
  return fiber_of(node);
}

std::optional<Elem> NodeQueries::sum_of(NodeId node) {
  Sums memo;
  return sum_of(node, memo);
}

std::optional<Elem> NodeQueries::sum_of(NodeId node, Sums& memo) {
  using Found = std::optional<Elem>;
  if (auto known = memo.find(node); known != memo.end()) return known->second;
  base::DepthGuard guard(context_.nesting, base::chain_limit);
  if (guard.exceeded()) return std::nullopt;  // A `match` then asks for the fiber to be stated.

  auto if_sum = [](Found fiber) { return fiber && fiber->sum_def() ? fiber : std::nullopt; };
  auto either = [&](NodeId first, NodeId second) {
    Found sum = sum_of(first, memo);
    return sum ? sum : sum_of(second, memo);
  };
  Found sum = base::match(
      context_.graph.op(node).form, [&](const Op::Port&) { return if_sum(stated_sum(node)); },
      [&](const Op::Hold&) { return if_sum(stated_sum(node)); },
      [&](const Op::Pos& op) { return sum_of(op.operand, memo); },
      [&](const Op::Neg& op) { return sum_of(op.operand, memo); },
      [&](const Op::Present& op) { return sum_of(op.operand, memo); },
      [&](const Op::State& op) { return sum_of(op.initial, memo); },
      [&](const Op::Binary& op) {
        return op.code <= BinOp::Pow ? either(op.lhs, op.rhs) : Found();
      },
      [&](const Op::Conditional& op) { return either(op.then_branch, op.else_branch); },
      [&](const Op::Slot&) {
        return context_.slot_sums.contains(node) ? context_.slot_sums.at(node) : Found();
      },
      [&](const Op::Variant& op) { return Found(context_.graph.roster(op.roster)); },
      [&](const Op::SumPayload& op) {
        Found outer = sum_of(op.operand, memo);
        if (!outer || op.variant >= outer->sum_def()->variants.size()) return Found();
        return if_sum(outer->sum_def()->variants[op.variant].fiber);
      },
      [](const auto&) { return Found(); });
  return memo[node] = sum;
}

}  // namespace sorvel::graph::lower
