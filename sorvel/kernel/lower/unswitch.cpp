#include "sorvel/kernel/lower/unswitch.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Visits the statement and every statement inside it.
void visit_within(const Stmt& statement, base::FunctionRef<void(const Stmt&)> visit) {
  visit(statement);
  for (const Block* inner : blocks(statement)) for_each_statement(*inner, visit);
}

/// The registers that a statement writes, itself or at any depth inside it.
RegSet written_within(const Stmt& statement) {
  RegSet regs;
  visit_within(statement, [&](const Stmt& inner) {
    for (Reg reg : written(inner)) regs.insert(reg);
  });
  return regs;
}

/// The `Sel` conditions in the loop, in the order of its statements, each once, that are the same
/// at every one of its sites and are not yet constants.
std::vector<Ex> uniform_conditions(const Unit& unit, const Stmt& loop) {
  RegSet varying = written_within(loop);
  RegisterReads reads_varying(unit.exprs, varying);
  auto uniform = [&](Ex condition) {
    if (unit.exprs.as<ex::B>(condition) || reads_varying(condition)) return false;
    return !any_expression(unit.exprs, condition, [&](Ex inner) {
      auto port = unit.exprs.as<ex::Port>(inner);
      return unit.exprs.as<ex::Load>(inner) || (port && port->part == PortPart::At);
    });
  };
  std::vector<bool> seen(unit.exprs.size());
  std::vector<Ex> found;
  auto search = [&](auto& self, Ex expression) -> void {
    if (seen[expression.index]) return;
    seen[expression.index] = true;
    auto choice = unit.exprs.as<ex::Sel>(expression);
    if (choice && uniform(choice->condition) &&
        std::ranges::find(found, choice->condition) == found.end()) {
      found.push_back(choice->condition);
    }
    for (Ex operand : operands(unit.exprs[expression])) self(self, operand);
  };
  visit_within(loop, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) search(search, expression);
  });
  return found;
}

/// What a loop costs: the statements that do its work, and the registers from outside it that it
/// reads. A check that a condition decides tests what is the same at every site, so it alone does
/// not make a copy worth its code; a copy that reads fewer planes or values from outside leaves the
/// work that makes them to the arm that reads them.
struct LoopCost {
  std::size_t work = 0;
  std::size_t reads = 0;

  bool below(const LoopCost& other) const { return work < other.work || reads < other.reads; }
};

LoopCost cost_of(const Unit& unit, const Stmt& loop) {
  LoopCost cost;
  RegSet inside = written_within(loop);
  RegSet outside;
  std::vector<Reg> regs;
  visit_within(loop, [&](const Stmt& statement) {
    cost.work += statement.as<stmt::Check>() ? 0 : 1;
    for (Ex expression : expressions(statement)) regs_in(unit.exprs, expression, regs);
  });
  for (Reg reg : regs) {
    if (!inside.contains(reg)) outside.insert(reg);
  }
  cost.reads = outside.size();
  return cost;
}

/// Whether the statement at `at` of the body stores to a scratch plane that a later one reads.
/// `scratch` holds the planes that the statements before it allocate.
bool fills_what_is_read(const Unit& unit, std::size_t at, const RegSet& scratch) {
  RegSet filled;
  visit_within(unit.body[at], [&](const Stmt& statement) {
    const auto* store = statement.as<stmt::Store>();
    auto plane = store ? unit.exprs.as<ex::R>(store->plane) : std::nullopt;
    if (plane && scratch.contains(plane->reg)) filled.insert(plane->reg);
  });
  if (filled.empty()) return false;
  RegisterReads reads(unit.exprs, filled);
  for (std::size_t later = at + 1; later < unit.body.size(); ++later) {
    if (any_statement(unit.body[later], [&](const Stmt& statement) {
          return std::ranges::any_of(expressions(statement), reads);
        })) {
      return true;
    }
  }
  return std::ranges::any_of(answer_expressions(unit), reads);
}

/// Copies of a map form, each with a condition taken as a constant.
class Decide : Builder {
 public:
  Decide(Unit& unit, Ex condition, bool truth) : Builder(unit) {
    known_.emplace(condition, boolean(truth));
  }
  /// With nothing known but constants: the loop as a copy would be but for the condition.
  explicit Decide(Unit& unit) : Builder(unit) {}

  Stmt decided(Stmt map) {
    Block block{std::move(map)};
    fold(block);
    drop_unread(block);
    return std::move(block.front());
  }

 private:
  std::optional<bool> truth_of(Ex expression) const {
    auto constant = unit().exprs.as<ex::B>(expression);
    return constant ? std::optional(constant->value) : std::nullopt;
  }

  /// The expression with the condition known, and each select, negation and logical operation
  /// that it decides taken.
  Ex known(Ex expression) {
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
    } else if (auto logical = unit().exprs.as<ex::Bin>(rebuilt);
               logical && (logical->op == BOp::And || logical->op == BOp::Or)) {
      answer = logical_operation(logical->op, logical->left, logical->right);
    }
    known_.emplace(expression, answer);
    return answer;
  }

  /// `a and b` or `a or b` where one side may be known: the other stands alone, or it decides.
  Ex logical_operation(BOp op, Ex left, Ex right) {
    bool absorbing = op == BOp::Or;
    for (auto [side, other] : {std::pair(left, right), std::pair(right, left)}) {
      std::optional<bool> truth = truth_of(side);
      if (!truth) continue;
      return *truth == absorbing ? boolean(absorbing) : other;
    }
    return bin(op, left, right);
  }

  /// Folds every expression of the block, and takes the statements that the known condition
  /// decides: a check that cannot fail goes, and a guard that always holds is no guard.
  void fold(Block& block) {
    Block kept;
    kept.reserve(block.size());
    for (Stmt& statement : block) {
      for (Ex* slot : expression_slots(statement)) *slot = known(*slot);
      for (Block* inner : blocks(statement)) fold(*inner);
      if (auto* check = statement.as<stmt::Check>()) {
        if (truth_of(check->condition) == true ||
            (check->guard && truth_of(*check->guard) == false))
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

  /// Whether a statement only sets registers, and cannot fail.
  bool only_sets(const Stmt& statement) const {
    if (statement.as<stmt::Let>() || statement.as<stmt::Assign>() || statement.as<stmt::Color>())
      return true;
    auto never_fails = [&](const std::optional<Ex>& guard) {
      return guard && truth_of(*guard) == false;
    };
    if (const auto* ring = statement.as<stmt::Ring>()) return never_fails(ring->guard);
    const auto* floor = statement.as<stmt::Floor>();
    return floor && never_fails(floor->guard);
  }

  /// Drops each statement that only sets registers that the map form defines and that no effect
  /// of it needs, and each branch left empty. Nothing outside the map form reads a register that it
  /// defines.
  void drop_unread(Block& block) {
    RegSet defined;
    for_each_statement(block, [&](const Stmt& statement) {
      if (statement.as<stmt::Assign>()) return;
      if (const auto* ring = statement.as<stmt::Ring>(); ring && !ring->declare) return;
      for (Reg reg : written(statement)) defined.insert(reg);
    });
    std::vector<bool> needed(unit().registers.size(), true);  // By register.
    for (Reg reg : defined) needed[reg.index] = false;
    auto sets_only_unneeded = [&](const Stmt& statement) {
      return only_sets(statement) &&
             std::ranges::none_of(written(statement), [&](Reg reg) { return needed[reg.index]; });
    };
    bool grew = true;
    while (grew) {
      grew = false;
      std::vector<Reg> regs;
      for_each_statement(block, [&](const Stmt& statement) {
        if (sets_only_unneeded(statement)) return;
        for (Ex expression : expressions(statement)) regs_in(unit().exprs, expression, regs);
      });
      for (Reg reg : regs) {
        grew = grew || !needed[reg.index];
        needed[reg.index] = true;
      }
    }
    drop_unneeded(block, needed);
  }

  void drop_unneeded(Block& block, const std::vector<bool>& needed) const {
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

  std::unordered_map<Ex, Ex> known_;  ///< Each expression folded so far, and what it became.
};

/// The loop as a branch on the first of its uniform conditions by which some copy costs less: a
/// select between two values that are there anyway, as of a clamp, is left as it is.
Stmt unswitched(Unit& unit, Stmt loop, std::size_t conditions_left) {
  if (conditions_left == 0 || !(is_map_form(loop) || loop.as<stmt::For>())) return loop;
  LoopCost cost = cost_of(unit, Decide(unit).decided(loop));
  for (Ex condition : uniform_conditions(unit, loop)) {
    Stmt then = Decide(unit, condition, true).decided(loop);
    Stmt otherwise = Decide(unit, condition, false).decided(loop);
    if (!cost_of(unit, then).below(cost) && !cost_of(unit, otherwise).below(cost)) continue;
    Block then_block;
    then_block.push_back(unswitched(unit, std::move(then), conditions_left - 1));
    Block otherwise_block;
    otherwise_block.push_back(unswitched(unit, std::move(otherwise), conditions_left - 1));
    return stmt::If{condition, std::move(then_block), std::move(otherwise_block)};
  }
  return loop;
}

/// Has each map form in an arm of a branch of the body take the branch's condition as known, as
/// one that moved there does.
void decide_arms(Unit& unit, stmt::If& branch) {
  for (auto [arm, truth] : {std::pair(&branch.then, true), std::pair(&branch.otherwise, false)}) {
    for (Stmt& statement : *arm) {
      if (is_map_form(statement)) {
        statement = Decide(unit, branch.condition, truth).decided(std::move(statement));
      }
    }
  }
}

}  // namespace

void unswitch(Unit& unit, Unswitched which) {
  // Gathered as the body is walked, since a body is as long as the document's longest chain.
  RegSet scratch;
  for (std::size_t at = 0; at < unit.body.size(); ++at) {
    if (auto* branch = unit.body[at].as<stmt::If>(); branch && which == Unswitched::All) {
      decide_arms(unit, *branch);
    }
    if (which != Unswitched::AllButProducers || !fills_what_is_read(unit, at, scratch))
      unit.body[at] = unswitched(unit, std::move(unit.body[at]), most_unswitched);
    if (const auto* alloc = unit.body[at].as<stmt::Alloc>()) scratch.insert(alloc->reg);
  }
}

}  // namespace sorvel::kernel::lower
