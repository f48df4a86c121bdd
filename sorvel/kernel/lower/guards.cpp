// The lowerer's guards: arms as conditions, and the checks that stand under them.

#include <algorithm>

#include "sorvel/kernel/lower/lowerer.h"

namespace sorvel::kernel::lower {

std::optional<Ex> Lowering::arms_ex(const Arms& stated) {
  std::optional<Ex> any;
  for (const Conjunction& conjunction : stated.conjunctions) {
    std::optional<Ex> all;
    for (Literal literal : conjunction) {
      if (!depth_of(literal.node)) continue;
      Ex condition = truth(value_of(literal.node));
      all = join(BOp::And, all, literal.truth ? condition : logical_not(condition));
    }
    if (!all) return std::nullopt;
    any = join(BOp::Or, any, *all);
  }
  return any;
}

bool Lowering::arms_whole(const Arms& stated) const {
  auto readable = [&](const Conjunction& conjunction) {
    return std::ranges::all_of(conjunction,
                               [&](Literal literal) { return depth_of(literal.node).has_value(); });
  };
  return stated.exact && !stated.conjunctions.empty() &&
         std::ranges::all_of(stated.conjunctions, readable);
}

Ex Lowering::when_read(Ex value, Ex otherwise) {
  std::optional<Ex> condition = guard();
  return condition && value != otherwise ? sel(*condition, value, otherwise) : value;
}

void Lowering::check(Ex condition, FailCode code, std::string text) {
  if (text.empty()) text = sentence(code);
  emit(stmt::Check{code, condition, guard(), std::move(text)});
}

Ex Lowering::ring(std::string name, RingOp op, Ex left, Ex right, std::string text) {
  if (text.empty()) text = sentence(FailCode::IntRange);
  Reg answer = reg(std::move(name), Ty::Int);
  emit(stmt::Ring{op, answer, conv(left, Ty::Int), conv(right, Ty::Int), guard(), std::move(text)});
  return r(answer);
}

Result<> Lowering::refusal(NodeId call, NodeId condition, bool truth) {
  const std::string& text = graph.as<Op::Str>(graph.as<Op::Call>(call)->args.front())->text;
  Arms taken = arms.and_lit(condition, truth);
  if (!arms_whole(taken)) {
    return base::fail(
        "the cone holds a stated refusal this realization cannot place — `refuse(…)` runs where "
        "the `if` guarding it is taken, and this one stands under arms the emitted check has no "
        "condition to read (R:function-refusal): {}",
        text);
  }
  std::vector<std::string>& table = unit().refusals;
  std::size_t row = std::ranges::find(table, text) - table.begin();
  if (row == table.size()) table.push_back(text);
  emit(stmt::Check{refused(row), boolean(false), arms_ex(taken), text});
  return {};
}

std::optional<Ex> Lowering::presence(NodeId node) const {
  auto found = presence_.find(node);
  return found == presence_.end() ? std::nullopt : std::optional(found->second);
}

void Lowering::check_present(NodeId node, const Arms& under) {
  std::optional<Ex> present = presence(node);
  if (!present) return;
  std::optional<Ex> condition = arms_ex(under);
  auto [placed, is_new] = absence_checked_.try_emplace({*present, condition});
  if (!is_new && depth_of_frame(placed->second)) return;
  placed->second = frames_.back().id;
  emit(stmt::Check{FailCode::Absent, *present, condition, "a read of a value that is absent"});
}

}  // namespace sorvel::kernel::lower
