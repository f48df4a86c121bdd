#include <algorithm>
#include <cstdint>
#include <optional>
#include <ranges>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/range_walk.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

void RangeWalk::guard_past(const Stmt& statement, Guarded& guarded) {
  if (std::optional<Ex> guard = breaking(statement)) {
    std::swap(assumed_, guarded.before);
    std::size_t known = guarded.before.size();
    assume(*guard, false);
    for (std::size_t at = known; at < guarded.before.size(); ++at) {
      guarded.regs.insert(guarded.before[at].first);
    }
    std::swap(assumed_, guarded.before);
    if (guarded.before.size() > known) forget_worked_out();
    return;
  }
  if (guarded.regs.empty()) return;
  bool changes = any_statement(statement, [&](const Stmt& inner) {
    return std::ranges::any_of(written(inner), [&](Reg reg) { return guarded.regs.contains(reg); });
  });
  if (changes) unguard(guarded);
}

void RangeWalk::unguard(Guarded& guarded) {
  if (guarded.before.empty()) return;
  for (auto [reg, range] : guarded.before | std::views::reverse) {
    registers_.insert_or_assign(reg, range);
  }
  guarded = {};
  forget_worked_out();
}

void RangeWalk::find_carried(const Block& block, std::unordered_map<Reg, int>& loop_writes) {
  RegSet defined;
  for (const Stmt& statement : block) {
    if (const auto* let = statement.as<stmt::Let>()) defined.insert(let->reg);
    for (const Block* inner : blocks(statement)) find_carried(*inner, loop_writes);
    const auto* loop = statement.as<stmt::Loop>();
    if (!loop) continue;
    RegSet redefined;
    for_each_statement(loop->body, [&](const Stmt& inner) {
      if (const auto* let = inner.as<stmt::Let>()) redefined.insert(let->reg);
    });
    for (const Stmt& inner : loop->body) {
      const auto* assign = inner.as<stmt::Assign>();
      if (!assign || !defined.contains(assign->reg) || redefined.contains(assign->reg)) continue;
      ++loop_writes[assign->reg];
      carried_[loop].insert(assign->reg);
    }
  }
}

void RangeWalk::keep_carried(const std::unordered_map<Reg, int>& writes,
                             const std::unordered_map<Reg, int>& loop_writes) {
  for (auto& [loop, regs] : carried_) {
    std::erase_if(regs, [&](Reg reg) { return writes.at(reg) != loop_writes.at(reg); });
    carried_regs_.insert(regs.begin(), regs.end());
  }
}

void RangeWalk::start_carried(Reg reg, MaybeRange range) {
  if (!defined_.insert(reg).second) forget_worked_out();
  registers_.erase(reg);
  if (range) {
    starts_.insert_or_assign(reg, *range);
  } else {
    starts_.erase(reg);
  }
}

void RangeWalk::carry(const stmt::Loop& loop) {
  for_each_statement(loop.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) registers_.erase(reg);
  });
  std::unordered_map<Reg, Range> held;
  if (auto carried = carried_.find(&loop); carried != carried_.end()) {
    for (Reg reg : carried->second) {
      auto start = starts_.find(reg);
      if (start == starts_.end()) continue;
      held.emplace(reg, start->second);
      starts_.erase(start);
    }
  }
  if (held.empty()) return;
  // Each walk goes over the body once; past so many walks the loop keeps no ranges.
  std::int64_t walks = std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::ssize(loop.body));
  if (std::optional<std::unordered_map<Reg, Range>> ended = passes_until_ended(loop, held, walks)) {
    held = std::move(*ended);
  } else {
    widen_until_settled(loop, held, walks);
  }
  forget_worked_out();
  for_each_statement(loop.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) registers_.erase(reg);
  });
  for (auto [reg, range] : held) registers_.insert_or_assign(reg, range);
}

void RangeWalk::widen_until_settled(const stmt::Loop& loop, std::unordered_map<Reg, Range>& held,
                                    std::int64_t walks) {
  std::optional<std::int64_t> passes = most_passes(loop, held);
  std::int64_t tries = passes ? std::min(*passes, walks) : std::min<std::int64_t>(walks, 16);
  // Where the ranges still grow after the last try, those that grew in it are given up, and
  // the rest are worked out again from their starts without them.
  std::unordered_map<Reg, Range> starts = held;
  for (bool settled = false; !settled && !held.empty();) {
    std::unordered_map<Reg, Range> before = held;
    for (std::int64_t pass = 0; pass < tries && !settled; ++pass) {
      before = held;
      walk_pass(loop.body, held, Carrying::Widened);
      settled = held == before;
    }
    if (settled || (passes && tries == *passes)) break;
    std::erase_if(starts, [&](const auto& start) {
      auto now = held.find(start.first);
      auto then = before.find(start.first);
      return now == held.end() || then == before.end() || now->second != then->second;
    });
    held = starts;
  }
}

std::optional<std::unordered_map<Reg, Range>> RangeWalk::passes_until_ended(
    const stmt::Loop& loop, std::unordered_map<Reg, Range> carried, std::int64_t walks) {
  std::unordered_map<Reg, Range> hull = carried;
  std::unordered_map<const Stmt*, bool> checks;
  for (const Stmt& statement : loop.body) {
    if (const auto* check = statement.as<stmt::Check>(); check && !check->guard) {
      checks.emplace(&statement, true);
    }
  }
  std::optional<std::int64_t> capped = most_passes(loop, carried);
  std::int64_t most = std::min(walks, capped ? std::min(*capped + 1, most_ended) : most_ended);
  RegSet guard_reads = read_by_guards(loop.body);
  for (const Stmt& statement : loop.body) {
    if (const auto* let = statement.as<stmt::Let>()) pass_values_.emplace(let->reg, let->value);
  }
  // Forgets what the body defines once the walk is done.
  struct Forget {
    std::unordered_map<Reg, Ex>& values;
    ~Forget() { values.clear(); }
  } forget{pass_values_};
  for (std::int64_t pass = 0; pass < most; ++pass) {
    std::unordered_map<Reg, Range> before = carried;
    Passed passed = walk_pass(loop.body, carried, Carrying::Exact, &checks);
    if (passed == Passed::Unknown) return std::nullopt;
    std::erase_if(hull, [&](const auto& each) { return !carried.contains(each.first); });
    for (auto& [reg, range] : hull) range = *joined(range, carried.at(reg));
    if (passed == Passed::Broke) {
      for (auto [statement, held] : checks) {
        if (held) ended_checks_.insert(statement);
      }
      return hull;
    }
    if (stands_still(before, carried, guard_reads)) return std::nullopt;
  }
  return std::nullopt;
}

bool RangeWalk::stands_still(const std::unordered_map<Reg, Range>& before,
                             const std::unordered_map<Reg, Range>& after,
                             const RegSet& guard_reads) {
  if (before.size() != after.size()) return false;
  return std::ranges::all_of(after, [&](const auto& each) {
    auto [reg, range] = each;
    auto then = before.find(reg);
    if (then == before.end()) return false;
    bool counted = range.least == range.greatest && then->second.least == then->second.greatest;
    return then->second == range || (counted && !guard_reads.contains(reg));
  });
}

RegSet RangeWalk::read_by_guards(const Block& body) const {
  std::unordered_map<Reg, Ex> values;
  std::vector<Ex> pending;
  for (const Stmt& statement : body) {
    if (const auto* let = statement.as<stmt::Let>()) values.emplace(let->reg, let->value);
    if (std::optional<Ex> guard = breaking(statement)) pending.push_back(*guard);
  }
  RegSet reads;
  std::unordered_set<Ex> seen;
  while (!pending.empty()) {
    Ex expression = pending.back();
    pending.pop_back();
    if (!seen.insert(expression).second) continue;
    if (auto read = exprs().as<ex::R>(expression)) {
      reads.insert(read->reg);
      if (auto value = values.find(read->reg); value != values.end()) {
        pending.push_back(value->second);
      }
      continue;
    }
    for (Ex operand : operands(exprs()[expression])) pending.push_back(operand);
  }
  return reads;
}

std::optional<std::int64_t> RangeWalk::most_passes(const stmt::Loop& loop,
                                                   const std::unordered_map<Reg, Range>& held) {
  std::optional<Reg> counted;
  for (const Stmt& statement : loop.body) {
    const auto* assign = statement.as<stmt::Assign>();
    auto step = assign ? exprs().as<ex::Bin>(assign->value) : std::nullopt;
    auto read = step ? exprs().as<ex::R>(step->left) : std::nullopt;
    auto found = assign ? held.find(assign->reg) : held.end();
    if (found != held.end() && found->second == Range{0, 0} && step && step->op == BOp::IAdd &&
        read && read->reg == assign->reg && constant(step->right) == 1) {
      counted = assign->reg;
    }
  }
  for (const Stmt& statement : loop.body) {
    if (const auto* assign = statement.as<stmt::Assign>(); assign && held.contains(assign->reg)) {
      return std::nullopt;
    }
    const auto* check = statement.as<stmt::Check>();
    auto test = check && !check->guard ? exprs().as<ex::Bin>(check->condition) : std::nullopt;
    auto read = test ? exprs().as<ex::R>(test->left) : std::nullopt;
    std::optional<std::int64_t> bound = test ? constant(test->right) : std::nullopt;
    if (counted && read && read->reg == *counted && bound && *bound >= 0 &&
        (test->op == BOp::INe || test->op == BOp::ILt)) {
      return bound;
    }
  }
  return std::nullopt;
}

RangeWalk::Passed RangeWalk::walk_pass(const Block& body, std::unordered_map<Reg, Range>& held,
                                       Carrying carrying,
                                       std::unordered_map<const Stmt*, bool>* checks) {
  for (auto [reg, range] : held) registers_.insert_or_assign(reg, range);
  ranges_.clear();
  auto set = [&](Reg reg, MaybeRange range) {
    if (range) {
      registers_.insert_or_assign(reg, *range);
    } else {
      registers_.erase(reg);
    }
  };
  bool exact = carrying == Carrying::Exact;
  Passed passed = Passed::On;
  bool assigned = false;
  for (const Stmt& statement : body) {
    if (const auto* let = statement.as<stmt::Let>()) {
      set(let->reg, range(let->value));
    } else if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare) {
      MaybeRange left = range(ring->left);
      MaybeRange right = range(ring->right);
      set(ring->reg, left && right ? combined(plain(ring->op), *left, *right) : std::nullopt);
    } else if (const auto* assign = statement.as<stmt::Assign>();
               assign && local_.contains(assign->reg)) {
      set(assign->reg, range(assign->value));
      ranges_.clear();
    } else if (const auto* assign = statement.as<stmt::Assign>();
               assign && held.contains(assign->reg)) {
      MaybeRange value = range(assign->value);
      MaybeRange widened = exact ? value : joined(held.at(assign->reg), value);
      if (widened) {
        held.insert_or_assign(assign->reg, *widened);
      } else {
        held.erase(assign->reg);
      }
      set(assign->reg, widened);
      ranges_.clear();
      assigned = true;
    } else if (std::optional<Ex> guard = exact ? breaking(statement) : std::nullopt) {
      std::optional<bool> breaks = truth_of(*guard);
      if (breaks == true) {
        passed = Passed::Broke;
        break;
      }
      if (!breaks) assume(*guard, false);
    } else if (const auto* check = statement.as<stmt::Check>(); check && checks) {
      auto found = checks->find(&statement);
      if (found != checks->end()) found->second = found->second && holds(check->condition);
    } else {
      // A loop left in the middle of a pass carries out what the pass assigned so far.
      if (exact && assigned && any_statement(statement, [](const Stmt& inner) {
            return inner.as<stmt::Break>() != nullptr;
          })) {
        passed = Passed::Unknown;
        break;
      }
      for (Reg reg : written(statement)) registers_.erase(reg);
      for (const Block* inner : blocks(statement)) {
        for_each_statement(*inner, [&](const Stmt& nested) {
          for (Reg reg : written(nested)) registers_.erase(reg);
        });
      }
    }
  }
  // What the guard narrowed holds only for the rest of this pass.
  for (auto [reg, range] : assumed_ | std::views::reverse) registers_.insert_or_assign(reg, range);
  assumed_.clear();
  return passed;
}

std::optional<Ex> RangeWalk::breaking(const Stmt& statement) const {
  const auto* branch = statement.as<stmt::If>();
  if (!branch || !branch->otherwise.empty() || branch->then.size() != 1 ||
      !branch->then.front().as<stmt::Break>()) {
    return std::nullopt;
  }
  return branch->condition;
}

std::optional<bool> RangeWalk::truth_of(Ex condition) {
  if (auto literal = exprs().as<ex::B>(condition)) return literal->value;
  if (auto read = exprs().as<ex::R>(condition)) {
    auto value = pass_values_.find(read->reg);
    return value == pass_values_.end() ? std::nullopt : truth_of(value->second);
  }
  if (auto node = exprs().as<ex::Not>(condition)) {
    std::optional<bool> operand = truth_of(node->operand);
    return operand ? std::optional(!*operand) : std::nullopt;
  }
  auto node = exprs().as<ex::Bin>(condition);
  if (!node) return std::nullopt;
  if (node->op == BOp::And || node->op == BOp::Or) {
    bool absorbing = node->op == BOp::Or;
    std::optional<bool> left = truth_of(node->left);
    std::optional<bool> right = truth_of(node->right);
    if (left == absorbing || right == absorbing) return absorbing;
    return left && right ? std::optional(!absorbing) : std::nullopt;
  }
  return comparison(*node, false);
}

}  // namespace sorvel::kernel::lower
