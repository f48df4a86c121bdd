#include "sorvel/kernel/lower/guards.h"

#include <algorithm>

namespace sorvel::kernel::lower {

std::optional<Ex> Guards::arms_ex(const Arms& stated) {
  std::optional<Ex> any;
  for (const Conjunction& conjunction : stated.conjunctions) {
    std::optional<Ex> all;
    for (Literal literal : conjunction) {
      if (!bindings_.depth_of(literal.node)) continue;
      Ex condition = build_.truth(bindings_.value_of(literal.node));
      all = build_.join(BOp::And, all, literal.truth ? condition : build_.logical_not(condition));
    }
    if (!all) return std::nullopt;
    any = build_.join(BOp::Or, any, *all);
  }
  return any;
}

bool Guards::arms_whole(const Arms& stated) const {
  auto readable = [&](const Conjunction& conjunction) {
    return std::ranges::all_of(
        conjunction, [&](Literal literal) { return bindings_.depth_of(literal.node).has_value(); });
  };
  return stated.exact && !stated.conjunctions.empty() &&
         std::ranges::all_of(stated.conjunctions, readable);
}

Ex Guards::when_read(Ex value, Ex otherwise) {
  std::optional<Ex> condition = guard();
  return condition && value != otherwise ? build_.sel(*condition, value, otherwise) : value;
}

void Guards::check(Ex condition, FailCode code, std::string text) {
  if (text.empty()) text = sentence(code);
  emitter_.emit(stmt::Check{code, condition, guard(), std::move(text)});
}

Ex Guards::ring(std::string name, RingOp op, Ex left, Ex right, std::string text) {
  left = build_.conv(left, Ty::Int);
  right = build_.conv(right, Ty::Int);
  std::optional<std::int64_t> a = build_.constant(left);
  std::optional<std::int64_t> b = a ? build_.constant(right) : std::nullopt;
  if (std::optional<std::int64_t> answer = b ? exact(op, *a, *b) : std::nullopt)
    return build_.integer(*answer);
  if (text.empty()) text = sentence(FailCode::IntRange);
  Reg answer = build_.reg(std::move(name), Ty::Int);
  emitter_.emit(stmt::Ring{op, answer, left, right, guard(), std::move(text)});
  return build_.r(answer);
}

void Guards::check_present(NodeId node, const Arms& under) {
  std::optional<Ex> present = bindings_.presence(node);
  if (!present) return;
  std::optional<Ex> condition = arms_ex(under);
  auto [placed, is_new] = absence_checked_.try_emplace({*present, condition});
  if (!is_new && emitter_.depth_of_frame(placed->second)) return;
  placed->second = emitter_.innermost_frame();
  emitter_.emit(
      stmt::Check{FailCode::Absent, *present, condition, "a read of a value that is absent"});
}

}  // namespace sorvel::kernel::lower
