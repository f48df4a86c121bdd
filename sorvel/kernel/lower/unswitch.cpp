#include "sorvel/kernel/lower/unswitch.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/decide.h"
#include "sorvel/kernel/lower/fold_constants.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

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

/// The Bool registers that a `Let` of the body defines as a constant, and nothing else writes, by
/// the read of each: a branch on one of them would take the same arm at every run.
using Truths = std::unordered_map<Ex, bool>;

Truths constant_truths(Unit& unit) {
  std::unordered_map<Reg, int> writes;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++writes[reg];
  });
  Truths truths;
  Builder build(unit);
  for (const Stmt& statement : unit.body) {
    const auto* let = statement.as<stmt::Let>();
    if (!let || unit.reg(let->reg).ty != Ty::Bool || writes[let->reg] != 1) continue;
    if (std::optional<std::int64_t> truth = constant_value(unit, let->value)) {
      truths.emplace(build.r(let->reg), *truth != 0);
    }
  }
  return truths;
}

/// The loop with each of its uniform conditions that is a constant taken as known.
Stmt decided_by_constants(Unit& unit, Stmt loop, const Truths& truths) {
  std::vector<Known> known;
  for (Ex condition : uniform_conditions(unit, loop)) {
    if (auto truth = truths.find(condition); truth != truths.end()) {
      known.emplace_back(condition, truth->second);
    }
  }
  return known.empty() ? loop : Decide(unit, known).decided(std::move(loop));
}

/// The loop as a branch on the first of its uniform conditions by which some copy costs less: a
/// select between two values that are there anyway, as of a clamp, is left as it is. A condition
/// that is a constant decides the loop itself, with no branch: as it stands, the copies would stand
/// apart in the arms of branches, where no loop beside them could join them.
Stmt unswitched(Unit& unit, Stmt loop, std::size_t conditions_left, const Truths& truths) {
  if (conditions_left == 0 || !(is_map_form(loop) || loop.as<stmt::For>())) return loop;
  loop = decided_by_constants(unit, std::move(loop), truths);
  LoopCost cost = cost_of(unit, Decide(unit).decided(loop));
  for (Ex condition : uniform_conditions(unit, loop)) {
    Stmt then = Decide(unit, {{condition, true}}).decided(loop);
    Stmt otherwise = Decide(unit, {{condition, false}}).decided(loop);
    if (!cost_of(unit, then).below(cost) && !cost_of(unit, otherwise).below(cost)) continue;
    Block then_block;
    then_block.push_back(unswitched(unit, std::move(then), conditions_left - 1, truths));
    Block otherwise_block;
    otherwise_block.push_back(unswitched(unit, std::move(otherwise), conditions_left - 1, truths));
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
        statement = Decide(unit, {{branch.condition, truth}}).decided(std::move(statement));
      }
    }
  }
}

}  // namespace

void unswitch(Unit& unit, Unswitched which) {
  // Gathered as the body is walked, since a body is as long as the document's longest chain.
  RegSet scratch;
  Truths truths = constant_truths(unit);
  for (std::size_t at = 0; at < unit.body.size(); ++at) {
    if (auto* branch = unit.body[at].as<stmt::If>(); branch && which == Unswitched::All) {
      decide_arms(unit, *branch);
    }
    if (which != Unswitched::AllButProducers || !fills_what_is_read(unit, at, scratch))
      unit.body[at] = unswitched(unit, std::move(unit.body[at]), most_unswitched, truths);
    if (const auto* alloc = unit.body[at].as<stmt::Alloc>()) scratch.insert(alloc->reg);
  }
}

}  // namespace sorvel::kernel::lower
