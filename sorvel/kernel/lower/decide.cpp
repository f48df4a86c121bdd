#include "sorvel/kernel/lower/decide.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

Decide::Decide(Unit& unit, const std::vector<Known>& known, const RegSet* sums)
    : Builder(unit), sums_(sums) {
  for (auto [condition, truth] : known) known_.emplace(condition, boolean(truth));
}

Stmt Decide::decided(Stmt loop) {
  Block block{std::move(loop)};
  count_writes(block);
  fold(block);
  drop_still_assignments(block);
  drop_unread(block);
  return std::move(block.front());
}

std::optional<bool> Decide::truth_of(Ex expression) const {
  auto constant = unit().exprs.as<ex::B>(expression);
  return constant ? std::optional(constant->value) : std::nullopt;
}

/// Counts the statements that write each register, so that `fold` takes one that only a `Let` of
/// a constant writes for that constant.
void Decide::count_writes(const Block& block) {
  for_each_statement(block, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++writes_[reg];
  });
}

/// The expression with the conditions known, and each select, negation and logical operation that
/// they decide taken. A Real that gains −0.0, or loses 0.0, is itself for every value, zeros of
/// either sign and NaN included, as an arm that keeps an accumulator leaves it; so is one that
/// gains 0.0 and is never −0.0.
Ex Decide::known(Ex expression) {
  if (auto done = known_.find(expression); done != known_.end()) return done->second;
  ExNode node = unit().exprs[expression];
  std::vector<Ex> replaced;
  for (Ex operand : operands(node)) replaced.push_back(known(operand));
  Ex rebuilt = with_operands(expression, replaced);
  Ex answer = rebuilt;
  if (auto choice = unit().exprs.as<ex::Sel>(rebuilt)) {
    if (std::optional<bool> truth = truth_of(choice->condition)) {
      answer = *truth ? choice->then : choice->otherwise;
    }
  } else if (auto negation = unit().exprs.as<ex::Not>(rebuilt)) {
    if (std::optional<bool> truth = truth_of(negation->operand)) answer = boolean(!*truth);
  } else if (auto binary = unit().exprs.as<ex::Bin>(rebuilt)) {
    if (binary->op == BOp::And || binary->op == BOp::Or) {
      answer = logical_operation(binary->op, binary->left, binary->right);
    } else if ((binary->op == BOp::Add && binary->right == real(-0.0)) ||
               (binary->op == BOp::Sub && binary->right == real(0.0)) ||
               (binary->op == BOp::Add && binary->right == real(0.0) && is_sum(binary->left))) {
      answer = binary->left;
    }
  }
  known_.emplace(expression, answer);
  return answer;
}

bool Decide::is_sum(Ex expression) const {
  auto read = unit().exprs.as<ex::R>(expression);
  return read && sums_ && sums_->contains(read->reg);
}

/// `a and b` or `a or b` where one side may be known: the other stands alone, or it decides.
Ex Decide::logical_operation(BOp op, Ex left, Ex right) {
  bool absorbing = op == BOp::Or;
  for (auto [side, other] : {std::pair(left, right), std::pair(right, left)}) {
    std::optional<bool> truth = truth_of(side);
    if (!truth) continue;
    return *truth == absorbing ? boolean(absorbing) : other;
  }
  return bin(op, left, right);
}

/// Folds every expression of the block, and takes the statements that the known conditions
/// decide.
void Decide::fold(Block& block) {
  Block kept;
  kept.reserve(block.size());
  for (Stmt& statement : block) {
    for (Ex* slot : expression_slots(statement)) *slot = known(*slot);
    if (const auto* let = statement.as<stmt::Let>(); sums_ && let && writes_[let->reg] == 1) {
      const Exprs& exprs = unit().exprs;
      if (exprs.as<ex::F>(let->value) || exprs.as<ex::I>(let->value) ||
          exprs.as<ex::B>(let->value)) {
        known_.emplace(r(let->reg), let->value);
      }
    }
    for (Block* inner : blocks(statement)) fold(*inner);
    if (auto* check = statement.as<stmt::Check>()) {
      if (truth_of(check->condition) == true || (check->guard && truth_of(*check->guard) == false))
        continue;
      if (check->guard && truth_of(*check->guard) == true) check->guard.reset();
    }
    if (auto* ring = statement.as<stmt::Ring>();
        ring && ring->guard && truth_of(*ring->guard) == true)
      ring->guard.reset();
    if (auto* floor = statement.as<stmt::Floor>();
        floor && floor->guard && truth_of(*floor->guard) == true)
      floor->guard.reset();
    if (auto* branch = statement.as<stmt::If>()) {
      if (std::optional<bool> truth = truth_of(branch->condition)) {
        Block& taken = *truth ? branch->then : branch->otherwise;
        std::ranges::move(taken, std::back_inserter(kept));
        continue;
      }
    }
    kept.push_back(std::move(statement));
  }
  block = std::move(kept);
}

/// Drops each assignment, at any depth, of the value that its register held as its block began,
/// read directly or through `Let`s that copy it: a fold's step in an arm that keeps its
/// accumulator.
void Decide::drop_still_assignments(Block& block) const {
  std::unordered_map<Reg, Reg> copies;  ///< By register, the one whose first value it holds.
  RegSet changed;
  auto first_value = [&](Ex value) -> std::optional<Reg> {
    auto read = unit().exprs.as<ex::R>(value);
    if (!read || changed.contains(read->reg)) return std::nullopt;
    auto copy = copies.find(read->reg);
    return copy != copies.end() ? copy->second : read->reg;
  };
  std::erase_if(block, [&](Stmt& statement) {
    for (Block* inner : blocks(statement)) drop_still_assignments(*inner);
    if (const auto* let = statement.as<stmt::Let>()) {
      // It defines its register, which no statement has changed yet.
      if (std::optional<Reg> source = first_value(let->value)) copies.emplace(let->reg, *source);
      return false;
    }
    if (const auto* assign = statement.as<stmt::Assign>();
        assign && first_value(assign->value) == assign->reg) {
      return true;
    }
    for (Reg reg : written_within(statement)) changed.insert(reg);
    return false;
  });
}

/// Whether a statement only sets registers, and cannot fail.
bool Decide::only_sets(const Stmt& statement) const {
  if (statement.as<stmt::Let>() || statement.as<stmt::Assign>() || statement.as<stmt::Color>())
    return true;
  auto never_fails = [&](const std::optional<Ex>& guard) {
    return guard && truth_of(*guard) == false;
  };
  if (const auto* ring = statement.as<stmt::Ring>()) return never_fails(ring->guard);
  const auto* floor = statement.as<stmt::Floor>();
  return floor && never_fails(floor->guard);
}

/// Drops each statement that only sets registers that the loop defines and that no effect of it
/// needs, and each branch left empty. Nothing outside the loop reads a register that it defines.
void Decide::drop_unread(Block& block) {
  RegSet defined;
  std::vector<const Stmt*> statements;  // In the order of the walk.
  for_each_statement(block, [&](const Stmt& statement) {
    statements.push_back(&statement);
    if (statement.as<stmt::Assign>()) return;
    if (const auto* ring = statement.as<stmt::Ring>(); ring && !ring->declare) return;
    for (Reg reg : written(statement)) defined.insert(reg);
  });
  std::vector<bool> needed(unit().registers.size(), true);  // By register.
  for (Reg reg : defined) needed[reg.index] = false;
  // What a statement reads is needed once the statement is, which it is where it does more than
  // set registers or sets one that is needed. Each statement and each expression is read once, so
  // that a long chain of definitions costs its length rather than its length times its depth.
  std::unordered_map<Reg, std::vector<std::size_t>> setters;  // By register that is not needed yet.
  std::vector<bool> read(statements.size(), false);
  std::vector<bool> seen(unit().exprs.size(), false);  // By expression.
  std::vector<Reg> reached;
  std::vector<Ex> unseen;
  auto reach = [&](Ex expression) {
    unseen.push_back(expression);
    while (!unseen.empty()) {
      Ex next = unseen.back();
      unseen.pop_back();
      if (seen[next.index]) continue;
      seen[next.index] = true;
      if (auto register_read = unit().exprs.as<ex::R>(next)) reached.push_back(register_read->reg);
      for (Ex operand : operands(unit().exprs[next])) unseen.push_back(operand);
    }
  };
  auto read_statement = [&](std::size_t index) {
    if (read[index]) return;
    read[index] = true;
    for (Ex expression : expressions(*statements[index])) reach(expression);
  };
  for (std::size_t index = 0; index < statements.size(); ++index) {
    const Stmt& statement = *statements[index];
    base::SmallVector<Reg, 4> writes = written(statement);
    if (!only_sets(statement) ||
        std::ranges::any_of(writes, [&](Reg reg) { return needed[reg.index]; })) {
      read_statement(index);
    } else {
      for (Reg reg : writes) setters[reg].push_back(index);
    }
  }
  while (!reached.empty()) {
    Reg reg = reached.back();
    reached.pop_back();
    if (needed[reg.index]) continue;
    needed[reg.index] = true;
    auto found = setters.find(reg);
    if (found == setters.end()) continue;
    for (std::size_t index : found->second) read_statement(index);
  }
  drop_unneeded(block, needed);
}

void Decide::drop_unneeded(Block& block, const std::vector<bool>& needed) const {
  for (Stmt& statement : block) {
    for (Block* inner : blocks(statement)) drop_unneeded(*inner, needed);
  }
  std::erase_if(block, [&](const Stmt& statement) {
    if (const auto* branch = statement.as<stmt::If>()) {
      return branch->then.empty() && branch->otherwise.empty();
    }
    return only_sets(statement) &&
           std::ranges::none_of(written(statement), [&](Reg reg) { return needed[reg.index]; });
  });
}

}  // namespace sorvel::kernel::lower
