#include "sorvel/kernel/lower/order_free.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "base/checked.h"
#include "sorvel/kernel/lower/builders.h"

namespace sorvel::kernel::lower {
namespace {

/// What the unit defines and stores, to tell the terms that are each 0 or 1.
class Terms {
 public:
  explicit Terms(const Unit& unit) : unit_(unit) {
    for_each_statement(unit.body, [&](const Stmt& statement) {
      if (const auto* let = statement.as<stmt::Let>()) {
        if (is_plane(unit.ty_of(let->value))) {
          // Another name of a plane, through which it could be stored to unseen.
          regs_in(unit.exprs, let->value, aliased_);
        }
        defined_[let->reg].push_back(let->value);
      } else if (const auto* store = statement.as<stmt::Store>()) {
        auto plane = unit.exprs.as<ex::R>(store->plane);
        if (plane) stored_[plane->reg].push_back(store->value);
      } else if (const auto* alloc = statement.as<stmt::Alloc>()) {
        allocated_.insert(alloc->reg);
      } else {
        for (Reg reg : written(statement)) changed_.insert(reg);
      }
      if (const auto* copy = statement.as<stmt::Copy>()) {
        regs_in(unit.exprs, copy->destination, aliased_);
      }
    });
  }

  /// Whether the term is 0 or 1 at every pass: a choice between those, or a register that the
  /// unit defines only as one, or a sample of a scratch plane that it stores only such terms to.
  bool counts(Ex term) {
    if (auto literal = unit_.exprs.as<ex::I>(term)) {
      return !literal->carrier_limit && (literal->value == 0 || literal->value == 1);
    }
    if (auto choice = unit_.exprs.as<ex::Sel>(term)) {
      return counts(choice->then) && counts(choice->otherwise);
    }
    if (auto read = unit_.exprs.as<ex::R>(term)) {
      return !changed_.contains(read->reg) && all_count(defined_, read->reg);
    }
    auto load = unit_.exprs.as<ex::Load>(term);
    auto plane = load ? unit_.exprs.as<ex::R>(load->plane) : std::nullopt;
    return plane && allocated_.contains(plane->reg) &&
           std::ranges::find(aliased_, plane->reg) == aliased_.end() &&
           all_count(stored_, plane->reg);
  }

 private:
  /// Whether the register has values, each of which counts. While its values are looked at it
  /// counts for nothing, so that one defined from itself, as the pass before left it, does not.
  bool all_count(const std::unordered_map<Reg, std::vector<Ex>>& values, Reg reg) {
    auto found = values.find(reg);
    if (found == values.end()) return false;
    auto [known, first] = known_.try_emplace(reg, false);
    if (!first) return known->second;
    bool all = std::ranges::all_of(found->second, [&](Ex value) { return counts(value); });
    known_[reg] = all;
    return all;
  }

  const Unit& unit_;
  std::unordered_map<Reg, std::vector<Ex>> defined_;
  std::unordered_map<Reg, std::vector<Ex>> stored_;
  RegSet allocated_;
  std::vector<Reg> aliased_;  ///< Planes that a `Let` names again, or that a `Copy` writes.
  RegSet changed_;            ///< Registers that a statement changes after they are defined.
  /// By register or plane, whether its values count, as far as they have been looked at.
  std::unordered_map<Reg, bool> known_;
};

/// The choices that a fold makes between an accumulator and a candidate by a comparison of a key
/// of each, as an argmax by `u[i] > u[best]` does, read through the definitions of its body.
class Choices : Builder {
 public:
  Choices(Unit& unit, const stmt::For& loop) : Builder(unit), loop_(loop) {
    for_each_statement(loop.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) changed_.insert(reg);
      if (const auto* store = statement.as<stmt::Store>()) stored_.push_back(store->plane);
    });
    changed_.insert(loop.variable);
    expand_in_order(loop.body);
  }

  /// The combine of `statement` into `accumulator`, one of `accumulators`, which start from
  /// `starts`, where it sets the accumulator to a candidate that a strict comparison of their keys
  /// prefers, and else leaves it. Each part of the passes, folded from the start, then answers the
  /// first of the candidates that it prefers most, or the start where none is preferred to it, or
  /// where the start's key is NaN, which no comparison prefers anything to; so the parts' answers,
  /// folded in order by the same choice from the start, are the fold's, ties and NaNs included. A
  /// comparison that also takes an equal key answers the last of those instead, and a part in
  /// which no candidate equals the start's key answers the start, which the fold of the parts then
  /// passes over: so the candidate of every pass but the first must differ from a start of
  /// constants. Where several accumulators are chosen by the one comparison, as the place and the
  /// value of a record are, the key may read each of them, and the candidate's key is the key of
  /// their candidates.
  std::optional<Combine> choice(const Stmt& statement, Reg accumulator,
                                std::span<const Reg> accumulators, std::span<const Ex> starts) {
    std::optional<ex::Sel> choice = chosen(statement, accumulator);
    auto test = choice ? unit().exprs.as<ex::Bin>(choice->condition) : std::nullopt;
    if (!test) return std::nullopt;
    bool strict =
        test->op == BOp::Gt || test->op == BOp::Lt || test->op == BOp::IGt || test->op == BOp::ILt;
    bool equal_too =
        test->op == BOp::Ge || test->op == BOp::Le || test->op == BOp::IGe || test->op == BOp::ILe;
    if (!strict && !equal_too) return std::nullopt;
    // The accumulators that the same comparison chooses, each with its candidate and its start.
    std::unordered_map<Ex, Ex> to_candidates;
    std::vector<Reg> group;
    std::vector<std::pair<Ex, Ex>> candidates;
    for (std::size_t each = 0; each < accumulators.size(); ++each) {
      for (const Stmt* other : assigns_) {
        std::optional<ex::Sel> chooses = chosen(*other, accumulators[each]);
        if (!chooses || chooses->condition != choice->condition) continue;
        if (!to_candidates.emplace(r(accumulators[each]), chooses->then).second) {
          return std::nullopt;
        }
        group.push_back(accumulators[each]);
        candidates.emplace_back(chooses->then, starts[each]);
      }
    }
    RegSet chosen_together(group.begin(), group.end());
    auto reads_group = [&](Ex expression) {
      return any_expression(unit().exprs, expression, [&](Ex each) {
        auto read = unit().exprs.as<ex::R>(each);
        return read && chosen_together.contains(read->reg);
      });
    };
    // Two accumulators of one candidate would be told apart by nothing in the fold of the parts.
    std::unordered_set<Ex> distinct;
    for (const auto& [candidate, start] : candidates) {
      if (reads_group(candidate) || !distinct.insert(candidate).second) return std::nullopt;
    }
    // The key of the accumulators reads them, and the candidate's is that key of the candidates.
    bool left_kept = reads_group(test->left);
    Ex key = left_kept ? test->left : test->right;
    Ex candidates_key = left_kept ? test->right : test->left;
    std::unordered_map<Ex, Ex> done;
    if (reads_group(candidates_key) || substituted(key, to_candidates, done) != candidates_key ||
        !of_value(key, chosen_together)) {
      return std::nullopt;
    }
    Ex join = choice->condition;
    if (equal_too) {
      auto apart = std::ranges::find_if(candidates, [&](const std::pair<Ex, Ex>& candidate) {
        return apart_from_start(candidate.first, candidate.second);
      });
      if (apart == candidates.end()) return std::nullopt;
      join = bin(BOp::And, join, bin(BOp::INe, apart->first, apart->second));
    }
    Ex candidate = choice->then;
    std::erase(group, accumulator);
    return Combine{accumulator, candidate,
                   stmt::Assign{accumulator, sel(join, candidate, r(accumulator))}, false,
                   std::move(group)};
  }

  /// The combine of `statement` into `accumulator` where it joins the truth so far and another by
  /// `and` or by `or`, in either order, as the walk expands it: from whatever start, each part
  /// joins the same truths however they are grouped, and the start again changes nothing.
  std::optional<Combine> joined(const Stmt& statement, Reg accumulator) {
    const auto* assign = statement.as<stmt::Assign>();
    auto value = values_.find(&statement);
    if (!assign || assign->reg != accumulator || value == values_.end()) return std::nullopt;
    auto join = unit().exprs.as<ex::Bin>(value->second);
    if (!join || (join->op != BOp::And && join->op != BOp::Or)) return std::nullopt;
    Ex so_far = r(accumulator);
    if (join->left != so_far && join->right != so_far) return std::nullopt;
    Ex term = join->left == so_far ? join->right : join->left;
    return Combine{accumulator, term, stmt::Assign{accumulator, bin(join->op, so_far, term)}};
  }

 private:
  /// Walks the statements of the body's own level in order, and gives each `Assign` the value
  /// that it sets with each register that the body has set so far, by a `Let` or an `Assign` of
  /// that level, put as what it holds there, as a clamp of a subscript sets it step by step. A
  /// register that a statement of an inner block writes holds nothing known after it.
  void expand_in_order(const Block& body) {
    for (const Stmt& statement : body) {
      const auto* let = statement.as<stmt::Let>();
      const auto* assign = statement.as<stmt::Assign>();
      if (let || assign) {
        expanded_.clear();
        Ex value = expanded(let ? let->value : assign->value);
        if (assign) {
          values_.emplace(&statement, value);
          assigns_.push_back(&statement);
        }
        holds_.insert_or_assign(let ? let->reg : assign->reg, value);
        continue;
      }
      any_statement(statement, [&](const Stmt& inner) {
        for (Reg reg : written(inner)) holds_.erase(reg);
        return false;
      });
    }
  }

  /// The expression with each register that the walk knows put as what it holds.
  Ex expanded(Ex expression) {
    if (auto found = expanded_.find(expression); found != expanded_.end()) return found->second;
    Ex answer = expression;
    if (auto read = unit().exprs.as<ex::R>(expression)) {
      if (auto held = holds_.find(read->reg); held != holds_.end()) answer = held->second;
    } else {
      base::SmallVector<Ex, 3> inner = operands(unit().exprs[expression]);
      if (!inner.empty()) {
        std::vector<Ex> replaced;
        for (Ex operand : inner) replaced.push_back(expanded(operand));
        answer = with_operands(expression, replaced);
      }
    }
    expanded_.emplace(expression, answer);
    return answer;
  }

  /// The choice that `statement` sets `accumulator` to, as the walk expands it, where it keeps
  /// the accumulator unless its condition holds.
  std::optional<ex::Sel> chosen(const Stmt& statement, Reg accumulator) const {
    const auto* assign = statement.as<stmt::Assign>();
    auto value = values_.find(&statement);
    if (!assign || assign->reg != accumulator || value == values_.end()) return std::nullopt;
    auto choice = unit().exprs.as<ex::Sel>(value->second);
    auto kept = choice ? unit().exprs.as<ex::R>(choice->otherwise) : std::nullopt;
    if (!kept || kept->reg != accumulator) return std::nullopt;
    return choice;
  }

  /// Whether a key reads nothing that a pass changes but the accumulators, and no plane that the
  /// loop stores to: so it is the same function of the accumulators at every pass.
  bool of_value(Ex key, const RegSet& accumulators) const {
    return !any_expression(unit().exprs, key, [&](Ex each) {
      auto read = unit().exprs.as<ex::R>(each);
      auto load = unit().exprs.as<ex::Load>(each);
      return (read && !accumulators.contains(read->reg) && changed_.contains(read->reg)) ||
             (load && std::ranges::find(stored_, load->plane) != stored_.end());
    });
  }

  /// Whether the candidate is the loop's variable plus a constant, and the start a constant that
  /// it reaches at no pass but the first.
  bool apart_from_start(Ex candidate, Ex start) const {
    std::optional<std::int64_t> first = constant(start);
    std::optional<std::int64_t> lower = folded(loop_.lower);
    std::optional<std::int64_t> upper = folded(loop_.upper);
    std::int64_t offset = 0;
    auto sum = unit().exprs.as<ex::Bin>(candidate);
    if (sum && sum->op == BOp::IAdd) {
      auto left = constant(sum->left);
      auto right = constant(sum->right);
      if (left) {
        offset = *left;
        candidate = sum->right;
      } else if (right) {
        offset = *right;
        candidate = sum->left;
      }
    }
    auto variable = unit().exprs.as<ex::R>(candidate);
    if (!first || !lower || !variable || variable->reg != loop_.variable) return false;
    std::optional<std::int64_t> at = base::checked_sub(*first, offset);
    return at && (*at <= *lower || (upper && *at >= *upper));
  }

  const stmt::For& loop_;
  std::unordered_map<Reg, Ex> holds_;  ///< What each register holds at the walk's statement.
  /// By `Assign` of the body's own level, the value that it sets, as `expand_in_order` gives it.
  std::unordered_map<const Stmt*, Ex> values_;
  std::vector<const Stmt*> assigns_;     ///< Those `Assign`s, in order.
  std::vector<Ex> stored_;               ///< The planes that the body stores to.
  RegSet changed_;                       ///< What the body writes, and the loop's variable.
  std::unordered_map<Ex, Ex> expanded_;  ///< For the value that the walk works out.
};

/// The combine that `statement` makes of a term into `accumulator`, which starts from `start`,
/// where it is one whose grouping does not show.
std::optional<Combine> combine_of(const Unit& unit, const Stmt& statement, Reg accumulator,
                                  Ex start, Terms& terms) {
  auto so_far = [&](Ex expression) {
    auto read = unit.exprs.as<ex::R>(expression);
    return read && read->reg == accumulator;
  };
  std::optional<Ex> term;
  bool counts = false;
  if (const auto* assign = statement.as<stmt::Assign>()) {
    // Of two Reals, by the rule of `Fun::Max` and `Fun::Min`.
    auto extreme = unit.exprs.as<ex::Call>(assign->value);
    if (extreme && (extreme->fun == Fun::Max || extreme->fun == Fun::Min) && extreme->second &&
        so_far(extreme->first)) {
      term = *extreme->second;
    }
    // With the accumulator second, which keeps the last NaN and the earlier of two equal values:
    // from a start that is no NaN, each part answers its last NaN, else its first value beyond the
    // start, else the start, and so do the parts' answers folded in order.
    auto first = unit.exprs.as<ex::F>(start);
    if (extreme && (extreme->fun == Fun::Max || extreme->fun == Fun::Min) && extreme->second &&
        so_far(*extreme->second) && !so_far(extreme->first) && first && !std::isnan(first->value)) {
      term = extreme->first;
    }
    // Of two Ints, the term where it is strictly beyond what the passes before left.
    auto choice = unit.exprs.as<ex::Sel>(assign->value);
    auto test = choice ? unit.exprs.as<ex::Bin>(choice->condition) : std::nullopt;
    if (test && (test->op == BOp::IGt || test->op == BOp::ILt) && test->left == choice->then &&
        so_far(test->right) && so_far(choice->otherwise)) {
      term = choice->then;
    }
    // A plain sum of Ints from 0, which wraps as a ring does, whatever the grouping; one that the
    // ranges showed never leaves the Int range.
    auto sum = unit.exprs.as<ex::Bin>(assign->value);
    auto zero = unit.exprs.as<ex::I>(start);
    if (sum && sum->op == BOp::IAdd && so_far(sum->left) && zero && zero->value == 0) {
      term = sum->right;
    }
  } else if (const auto* ring = statement.as<stmt::Ring>()) {
    auto zero = unit.exprs.as<ex::I>(start);
    if (ring->op == RingOp::Add && !ring->declare && so_far(ring->left) && zero &&
        zero->value == 0 && terms.counts(ring->right)) {
      term = ring->right;
      counts = true;
    }
  }
  if (!term) return std::nullopt;
  return Combine{accumulator, *term, statement, counts};
}

}  // namespace

std::vector<Reg> folded_into(const Stmt& statement) {
  RegSet defined;
  std::vector<Reg> changed;
  visit_within(statement, [&](const Stmt& inner) {
    const auto* ring = inner.as<stmt::Ring>();
    bool changes = inner.as<stmt::Assign>() || (ring && !ring->declare);
    for (Reg reg : written(inner)) {
      if (!changes) {
        defined.insert(reg);
      } else if (std::ranges::find(changed, reg) == changed.end()) {
        changed.push_back(reg);
      }
    }
  });
  std::erase_if(changed, [&](Reg reg) { return defined.contains(reg); });
  return changed;
}

std::optional<std::vector<Combine>> order_free_combines(Unit& unit, const stmt::For& loop,
                                                        std::span<const Reg> accumulators,
                                                        std::span<const Ex> starts) {
  RegSet folded(accumulators.begin(), accumulators.end());
  // The accumulators, and what the body defines from them, as the keys of a choice.
  RegSet from_folded = folded;
  auto reads_folded = [&](Ex expression) {
    return any_expression(unit.exprs, expression, [&](Ex each) {
      auto read = unit.exprs.as<ex::R>(each);
      return read && from_folded.contains(read->reg);
    });
  };
  Terms terms(unit);
  Choices choices(unit, loop);
  std::vector<std::optional<Combine>> found(accumulators.size());
  // What each pass defines afresh, at the body's own level.
  RegSet defined;
  for (const Stmt& statement : loop.body) {
    if (const auto* let = statement.as<stmt::Let>()) defined.insert(let->reg);
  }
  bool refused = any_statement(loop.body, [&](const Stmt& statement) {
    base::SmallVector<Reg, 4> writes = written(statement);
    auto changes = std::ranges::find_if(writes, [&](Reg reg) { return folded.contains(reg); });
    if (changes == writes.end()) {
      bool reads = std::ranges::any_of(expressions(statement), reads_folded);
      const auto* let = statement.as<stmt::Let>();
      // What a pass works out from the accumulators, as the clamped subscript of a key, step by
      // step.
      const auto* assign = statement.as<stmt::Assign>();
      if (reads && (let || (assign && defined.contains(assign->reg)))) {
        from_folded.insert(let ? let->reg : assign->reg);
        return false;
      }
      return fails_itself(unit, statement) || reads;
    }
    std::size_t index =
        static_cast<std::size_t>(std::ranges::find(accumulators, *changes) - accumulators.begin());
    if (found[index] || writes.size() != 1) return true;
    found[index] = combine_of(unit, statement, *changes, starts[index], terms);
    if (!found[index]) found[index] = choices.choice(statement, *changes, accumulators, starts);
    if (!found[index]) found[index] = choices.joined(statement, *changes);
    return !found[index] || reads_folded(found[index]->term);
  });
  if (refused || std::ranges::any_of(found, [](const auto& combine) { return !combine; })) {
    return std::nullopt;
  }
  std::vector<Combine> combines;
  for (std::optional<Combine>& combine : found) combines.push_back(std::move(*combine));
  return combines;
}

}  // namespace sorvel::kernel::lower
