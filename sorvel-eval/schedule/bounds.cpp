#include "sorvel-eval/schedule/bounds.h"

#include <algorithm>

#include "sorvel/value/rational.h"

namespace sorvel_eval::schedule {
namespace {

using eval::Evaluator;

bool is_missing(const Value& value) { return value.is_absent() || value.is_none(); }

/// Whether the refusal arose at a node with an operand that is missing.
bool met_absence(const Graph& graph, Evaluator& evaluator, const eval::EvalError& refusal) {
  if (!refusal.at) return false;
  return std::ranges::any_of(children(graph.op(*refusal.at)), [&](NodeId operand) {
    if (graph.is_open(operand)) return false;
    eval::EvalResult result = evaluator.eval(graph, operand);
    return result && is_missing(*result);
  });
}

/// Nothing for a value that is missing, or that could not be computed because another is.
Result<std::optional<Value>> read(const Graph& graph, Evaluator& evaluator, NodeId node) {
  eval::EvalResult result = evaluator.eval(graph, node);
  if (result) return is_missing(*result) ? std::nullopt : std::optional(*std::move(result));
  const eval::EvalError* refusal = eval::refusal_of(result);
  if (!refusal) return base::fail("the walk was abandoned before it was read");
  if (met_absence(graph, evaluator, *refusal)) return std::nullopt;
  return base::Failure(refusal->text());
}

/// Nothing while exactly one side is missing.
Result<std::optional<std::int8_t>> sign_of(const Graph& graph, Evaluator& evaluator,
                                           const Arrival& arrival) {
  auto side = [&](NodeId node) -> Result<std::optional<Value>> {
    auto reading = read(graph, evaluator, node);
    if (!reading) return base::fail("the bound `{}`: {}", arrival.label, reading.error());
    return reading;
  };
  std::optional<Value> left = TRY(side(arrival.left));
  std::optional<Value> right = TRY(side(arrival.right));
  if (!left && !right) return 0;
  if (!left || !right) return std::nullopt;
  std::optional<double> x = number_of(*left);
  std::optional<double> target = number_of(*right);
  if (x && target) return (*x > *target) - (*x < *target);
  return *left == *right ? 0 : 1;
}

Result<std::optional<bool>> read_guard(const Graph& graph, Evaluator& evaluator,
                                       const Guard& guard) {
  Result<std::optional<Value>> reading = read(graph, evaluator, guard.node);
  if (!reading) return base::fail("a run's guard: {}", reading.error());
  const std::optional<Value>& truth = *reading;
  if (!truth) return std::nullopt;
  if (truth->is_bool()) return truth->as_bool();
  return base::fail(
      "a run's guard must be Bool (`--while G` ends the run where `G` reads false); this guard is "
      "{}",
      truth->type_name());
}

}  // namespace

std::optional<double> number_of(const Value& value) {
  if (const ArrayData* fraction = value.if_site(ElemKind::Rational)) {
    return fraction->rat_at(0).to_f64();
  }
  return value::as_f64(value);
}

Result<> Bounds::begin(const Graph& graph, Evaluator& evaluator) {
  for (Arrival& arrival : arrivals) {
    if (auto sign = TRY(sign_of(graph, evaluator, arrival))) arrival.start = sign;
  }
  for (const Guard& guard : guards) TRY(read_guard(graph, evaluator, guard));
  return {};
}

Result<Reached> Bounds::reached(const Graph& graph, Evaluator& evaluator) {
  const std::string* pending = nullptr;
  for (Arrival& arrival : arrivals) {
    std::optional<std::int8_t> sign = TRY(sign_of(graph, evaluator, arrival));
    if (!sign) {
      if (!pending) pending = &arrival.label;
      continue;
    }
    if (!arrival.start) arrival.start = sign;
    if (sign == 0 || sign != arrival.start) return Reached::Arrival;
  }
  for (const Guard& guard : guards) {
    std::optional<bool> truth = TRY(read_guard(graph, evaluator, guard));
    if (truth == false) return Reached::GuardFalse;
    if (!truth && !pending) pending = &guard.label;
  }
  if (pending) {
    undecided = *pending;
  } else {
    undecided.reset();
  }
  return Reached::Nothing;
}

}  // namespace sorvel_eval::schedule
