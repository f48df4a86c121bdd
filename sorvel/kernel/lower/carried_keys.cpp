#include "sorvel/kernel/lower/carried_keys.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether the comparison prefers one key to another, strictly or taking equal keys too.
bool prefers(BOp op) {
  constexpr BOp preferring[] = {BOp::Gt,  BOp::Lt,  BOp::Ge,  BOp::Le,
                                BOp::IGt, BOp::ILt, BOp::IGe, BOp::ILe};
  return std::ranges::find(preferring, op) != std::end(preferring);
}

/// A choice of the body: the accumulator that its `Assign` sets to a candidate or keeps, and the
/// keys that decide it.
struct Choice {
  std::size_t assign;  ///< The position of the `Assign` in the body.
  Ex key;              ///< The accumulator's, as what it works out from the registers outside.
  /// The comparison and the candidate's key, as the body states them: what they read holds the
  /// same before the `Assign`.
  Ex condition;
  bool candidate_first;  ///< The comparison takes the candidate where it holds.
  Ex candidates_key;
  Ty ty;
};

/// The body of a loop read as what each of its statements works out from the registers outside
/// it, the loop's variable among them.
class Body : Builder {
 public:
  Body(Unit& unit, const stmt::For& loop) : Builder(unit), loop_(loop) {
    changed_.insert(loop.variable);
    for (std::size_t at = 0; at < loop.body.size(); ++at) {
      const Stmt& statement = loop.body[at];
      if (const auto* let = statement.as<stmt::Let>()) {
        defined_.emplace(let->reg, at);
        values_.push_back(expanded(let->value));
        holds_.insert_or_assign(let->reg, values_.back());
      } else {
        const auto& assign = *statement.as<stmt::Assign>();
        assigned_.insert(assign.reg);
        changed_.insert(assign.reg);
        values_.push_back(expanded(assign.value));
        holds_.insert_or_assign(assign.reg, values_.back());
      }
    }
  }

  /// Whether the body only defines and assigns registers: nothing in it can fail or store.
  static bool plain(const Block& body) {
    return std::ranges::all_of(body, [](const Stmt& statement) {
      return statement.as<stmt::Let>() || statement.as<stmt::Assign>();
    });
  }

  /// The first choice whose accumulator's key reads a sample, where it has one.
  std::optional<Choice> choice() {
    for (std::size_t at = 0; at < loop_.body.size(); ++at) {
      const auto* assign = loop_.body[at].as<stmt::Assign>();
      if (!assign || defined_.contains(assign->reg)) continue;
      if (std::optional<Choice> found = choice_at(at, assign->reg)) return found;
    }
    return std::nullopt;
  }

  /// What the statement at `at` works out.
  Ex value_at(std::size_t at) const { return values_[at]; }

 private:
  /// Whether the body assigns the register once, at its own level, and defines it nowhere.
  bool assigned_once(Reg reg) const {
    return !defined_.contains(reg) && std::ranges::count_if(loop_.body, [&](const Stmt& each) {
                                        const auto* assign = each.as<stmt::Assign>();
                                        return assign && assign->reg == reg;
                                      }) == 1;
  }

  std::optional<Choice> choice_at(std::size_t at, Reg accumulator) {
    if (!assigned_once(accumulator)) return std::nullopt;
    auto choice = unit().exprs.as<ex::Sel>(values_[at]);
    auto test = choice ? unit().exprs.as<ex::Bin>(choice->condition) : std::nullopt;
    if (!test || !prefers(test->op)) return std::nullopt;
    Ex so_far = r(accumulator);
    if ((choice->then == so_far) == (choice->otherwise == so_far)) return std::nullopt;
    bool candidate_first = choice->otherwise == so_far;
    Ex candidate = candidate_first ? choice->then : choice->otherwise;
    RegSet only{accumulator};
    auto reads_it = [&](Ex expression) { return reads(expression, only); };
    if (reads_it(candidate) || reads_it(test->left) == reads_it(test->right)) return std::nullopt;
    Ex key = reads_it(test->left) ? test->left : test->right;
    Ex candidates_key = reads_it(test->left) ? test->right : test->left;
    std::unordered_map<Ex, Ex> done;
    Ty ty = unit().ty_of(key);
    if ((ty != Ty::Real && ty != Ty::Int) || !loads(key) || !of_accumulator(key, accumulator) ||
        substituted(key, {{so_far, candidate}}, done) != candidates_key) {
      return std::nullopt;
    }
    // The comparison as the body states it, reached from the `Assign` through the copies of
    // `Let`s, where it reads the same before the `Assign`, and a definition of the key there to
    // take the register's value.
    std::optional<ex::Sel> stated =
        unit().exprs.as<ex::Sel>(through_lets(loop_.body[at].as<stmt::Assign>()->value));
    auto compared =
        stated ? unit().exprs.as<ex::Bin>(through_lets(stated->condition)) : std::nullopt;
    if (!compared || outside(stated->condition) != choice->condition) return std::nullopt;
    Ex stated_key = outside(compared->left) == candidates_key ? compared->left : compared->right;
    bool defined_before = std::ranges::any_of(defined_, [&](const auto& definition) {
      return definition.second < at && values_[definition.second] == key;
    });
    if (outside(stated_key) != candidates_key || !defined_before ||
        !holds_before(stated->condition, at, accumulator) ||
        !holds_before(stated_key, at, accumulator)) {
      return std::nullopt;
    }
    return Choice{at, key, stated->condition, candidate_first, stated_key, ty};
  }

  /// The expression that a chain of `Let`s of registers that nothing assigns copies.
  Ex through_lets(Ex expression) const {
    while (auto read = unit().exprs.as<ex::R>(expression)) {
      auto defined = defined_.find(read->reg);
      if (defined == defined_.end() || assigned_.contains(read->reg)) break;
      expression = loop_.body[defined->second].as<stmt::Let>()->value;
    }
    return expression;
  }

  /// What an expression that reads only registers that nothing in the body assigns works out from
  /// the registers outside.
  Ex outside(Ex expression) {
    std::unordered_map<Ex, Ex> replace;
    std::vector<Reg> read;
    regs_in(unit().exprs, expression, read);
    for (Reg reg : read) {
      auto defined = defined_.find(reg);
      if (defined != defined_.end()) replace.emplace(r(reg), values_[defined->second]);
    }
    std::unordered_map<Ex, Ex> done;
    return substituted(expression, replace, done);
  }

  /// Whether the expression, as the body states it, holds at `position` what it holds where it
  /// stands: each register that it reads is defined before, and nothing changes it but the
  /// accumulator, which its own `Assign` at `position` alone changes.
  bool holds_before(Ex expression, std::size_t position, Reg accumulator) const {
    return !any_expression(unit().exprs, expression, [&](Ex each) {
      auto read = unit().exprs.as<ex::R>(each);
      if (!read) return false;
      auto defined = defined_.find(read->reg);
      return (defined != defined_.end() && defined->second >= position) ||
             (read->reg != accumulator && assigned_.contains(read->reg));
    });
  }

  bool reads(Ex expression, const RegSet& regs) const {
    return any_expression(unit().exprs, expression, [&](Ex each) {
      auto read = unit().exprs.as<ex::R>(each);
      return read && regs.contains(read->reg);
    });
  }

  bool loads(Ex expression) const {
    return any_expression(unit().exprs, expression,
                          [&](Ex each) { return unit().exprs.as<ex::Load>(each).has_value(); });
  }

  /// Whether the key reads nothing that a pass changes but the accumulator.
  bool of_accumulator(Ex key, Reg accumulator) const {
    return !any_expression(unit().exprs, key, [&](Ex each) {
      auto read = unit().exprs.as<ex::R>(each);
      return read && read->reg != accumulator && changed_.contains(read->reg);
    });
  }

  /// The expression with each register that the body has set so far put as what it holds.
  Ex expanded(Ex expression) {
    std::unordered_map<Ex, Ex> replace;
    std::vector<Reg> read;
    regs_in(unit().exprs, expression, read);
    for (Reg reg : read) {
      if (auto held = holds_.find(reg); held != holds_.end()) replace.emplace(r(reg), held->second);
    }
    std::unordered_map<Ex, Ex> done;
    return substituted(expression, replace, done);
  }

  const stmt::For& loop_;
  std::unordered_map<Reg, std::size_t> defined_;  ///< The position of each register's `Let`.
  RegSet assigned_;
  RegSet changed_;  ///< What the body assigns, and the loop's variable.
  std::unordered_map<Reg, Ex> holds_;
  std::vector<Ex> values_;  ///< By position, what each statement works out.
};

class Keys : Builder {
 public:
  explicit Keys(Unit& unit) : Builder(unit) {}

  void rewrite(Block& block) {
    for (std::size_t at = 0; at < block.size(); ++at) {
      for (Block* inner : blocks(block[at])) rewrite(*inner);
      while (block[at].as<stmt::For>() && Body::plain(block[at].as<stmt::For>()->body)) {
        std::optional<Choice> choice = Body(unit(), *block[at].as<stmt::For>()).choice();
        if (!choice) break;
        at += carry(block, at, *choice);
      }
    }
  }

 private:
  /// Carries the key of the choice of the loop at `at`, and answers how many statements now stand
  /// before the loop that did not.
  std::size_t carry(Block& block, std::size_t at, const Choice& choice) {
    auto& loop = *block[at].as<stmt::For>();
    const auto& chosen = *loop.body[choice.assign].as<stmt::Assign>();
    Reg key = reg("key_of_" + unit().reg(chosen.reg).name, choice.ty);
    Body body(unit(), loop);
    // The definitions of the accumulator's key before the choice read the register instead.
    std::vector<Reg> unread;
    for (std::size_t position = 0; position < choice.assign; ++position) {
      auto* let = loop.body[position].as<stmt::Let>();
      if (!let || body.value_at(position) != choice.key) continue;
      regs_in(unit().exprs, let->value, unread);
      let->value = r(key);
    }
    Ex kept = r(key);
    Ex taken = choice.candidates_key;
    Stmt follows = stmt::Assign{key, choice.candidate_first ? sel(choice.condition, taken, kept)
                                                            : sel(choice.condition, kept, taken)};
    loop.body.insert(loop.body.begin() + static_cast<std::ptrdiff_t>(choice.assign),
                     std::move(follows));
    drop_unread(loop.body, unread);
    std::vector<Stmt> before;
    std::optional<std::int64_t> lower = folded(loop.lower);
    std::optional<std::int64_t> upper = folded(loop.upper);
    if (lower && upper && *lower < *upper) {
      before.emplace_back(stmt::Let{key, choice.key});
    } else {
      // The first pass reads the start's key, and no read of it stands where none is made.
      before.emplace_back(stmt::Let{key, zero(choice.ty)});
      before.emplace_back(
          stmt::If{bin(BOp::ILt, loop.lower, loop.upper), {stmt::Assign{key, choice.key}}, {}});
    }
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(at),
                 std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
    return before.size();
  }

  /// Drops the `Let`s of the body, among `candidates` and those they read in turn, that nothing
  /// reads any longer.
  void drop_unread(Block& body, std::vector<Reg> candidates) const {
    while (!candidates.empty()) {
      Reg reg = candidates.back();
      candidates.pop_back();
      auto let = std::ranges::find_if(body, [&](const Stmt& statement) {
        const auto* defines = statement.as<stmt::Let>();
        return defines && defines->reg == reg;
      });
      if (let == body.end()) continue;
      RegSet only{reg};
      RegisterReads reads(unit().exprs, only);
      bool read = std::ranges::any_of(body, [&](const Stmt& statement) {
        const auto* assign = statement.as<stmt::Assign>();
        return (assign && assign->reg == reg) || std::ranges::any_of(expressions(statement), reads);
      });
      if (read) continue;
      regs_in(unit().exprs, let->as<stmt::Let>()->value, candidates);
      body.erase(let);
    }
  }
};

}  // namespace

void carry_keys(Unit& unit) { Keys(unit).rewrite(unit.body); }

}  // namespace sorvel::kernel::lower
