#include "sorvel-eval/eval/compute/conditional.h"

#include "sorvel-eval/arith/promote.h"
#include "sorvel-eval/eval/embed.h"

namespace sorvel_eval::eval::compute {
namespace {

[[gnu::cold]] base::Failure not_one_truth(const Value& condition) {
  if (condition.is_array() && condition.as_array().elem().is(ElemKind::Bool)) {
    return base::fail(
        "`if` must read one truth; this condition is a field of them, {} — select site by site, "
        "inside a comprehension whose body reads one site's Bool: `for h in hot {{ if h then a "
        "else b }}`",
        condition.type_name());
  }
  return base::fail("`if` condition must be Bool, got {}", condition.type_name());
}

/// Both are numbers or arrays, of different fibers.
EvalResult promoted_beside(Value chosen, const Value& other) {
  if (chosen.is_number() && other.is_number()) {
    return chosen.is_real() ? std::move(chosen) : *embedded(chosen, Elem::real());
  }
  ArrayRef own = arith::fiber::fibered(chosen);
  ArrayRef others = arith::fiber::fibered(other);
  auto [met, others_met] = arith::fiber::promoted(own, others);
  if (met->elem() != others_met->elem()) {
    return base::fail(
        "`if`'s branches must meet at one fiber, and the meeting is the lattice ℤ ↪ ℝ ↪ ℂ; this "
        "`if`'s branches return {} and {} — rewrite one branch at the other branch's fiber",
        own->elem().fmt(), others->elem().fmt());
  }
  return met->elem() == own->elem() ? std::move(chosen) : Value::array(std::move(met));
}

/// The other branch is evaluated only when the node's kind does not tell the fiber, and then its
/// refusal does not count.
EvalResult branches_meet(Request& request, NodeId node, Value chosen, NodeId other_branch) {
  std::optional<Elem> fiber = number_fiber(chosen);
  if (!fiber) return chosen;
  const auto* kind = request.graph.kind(node);
  if (const auto* known = kind ? kind->as<sorvel::graph::kind::Case::Elem>() : nullptr) {
    if (known->elem == *fiber) return chosen;
    if (std::optional<Value> wider = embedded(chosen, known->elem)) return *std::move(wider);
  }
  EvalResult other = request.child(other_branch);
  if (!other) return other.error().abandons_request() ? other : chosen;
  std::optional<Elem> other_fiber = number_fiber(*other);
  if (!other_fiber || other_fiber == fiber) return chosen;
  return promoted_beside(std::move(chosen), *other);
}

}  // namespace

EvalResult operate(Request& request, NodeId node, const Op::Conditional& choice) {
  Value condition = TRY(request.child(choice.cond));
  if (!condition.is_bool()) return not_one_truth(condition);
  NodeId taken = choice.then_branch;
  NodeId other = choice.else_branch;
  if (!condition.as_bool()) std::swap(taken, other);
  return branches_meet(request, node, TRY(request.child(taken)), other);
}

}  // namespace sorvel_eval::eval::compute
