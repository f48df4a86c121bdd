#include "sorvel/kernel/lower/closed_folds.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/unroll.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;

/// The one change that every pass of a loop makes to its register.
struct Step {
  Reg accumulator;
  /// `IDiv` for a quotient rounded down, or the `plain` operator of a checked one.
  BOp op;
  std::int64_t operand;
  const stmt::Ring* ring = nullptr;  ///< The checked operation, for all but a quotient.
};

class Closer {
 public:
  explicit Closer(Unit& unit) : unit_(unit), build_(unit) { learn(unit.body); }

  void close_all() {
    close(unit_.body);
    unit_.body.insert(unit_.body.begin(), std::make_move_iterator(tables_.begin()),
                      std::make_move_iterator(tables_.end()));
  }

 private:
  void close(Block& block) {
    Block out;
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) close(*inner);
      const auto* loop = statement.as<stmt::For>();
      std::optional<Step> step = loop ? fixed_step(*loop) : std::nullopt;
      std::optional<Block> closed = step ? closed_form(*loop, *step) : std::nullopt;
      if (!closed) {
        out.push_back(std::move(statement));
        continue;
      }
      for (Stmt& replacement : *closed) out.push_back(std::move(replacement));
    }
    block = std::move(out);
  }

  /// The registers that one `Let` defines and nothing changes, whose values bound a count.
  void learn(const Block& block) {
    std::unordered_map<Reg, int> definitions;
    RegSet changed;
    for_each_statement(block, [&](const Stmt& statement) {
      if (const auto* let = statement.as<stmt::Let>()) {
        lets_[let->reg] = let->value;
        ++definitions[let->reg];
        return;
      }
      for (Reg reg : written(statement)) changed.insert(reg);
    });
    std::erase_if(lets_, [&](const auto& entry) {
      return definitions[entry.first] > 1 || changed.contains(entry.first);
    });
  }

  /// The greatest value of an Int expression, as constants, the definitions of registers, and the
  /// lesser of two sides, as the count of a fold's passes is capped by `max_iter`, show it.
  std::optional<std::int64_t> greatest(Ex expression, int depth = 0) const {
    if (depth > 32) return std::nullopt;
    if (std::optional<std::int64_t> known = build_.folded(expression)) return known;
    if (auto read = unit_.exprs.as<ex::R>(expression)) {
      auto found = lets_.find(read->reg);
      return found == lets_.end() ? std::nullopt : greatest(found->second, depth + 1);
    }
    auto choice = unit_.exprs.as<ex::Sel>(expression);
    if (!choice) return std::nullopt;
    std::optional<std::int64_t> then = greatest(choice->then, depth + 1);
    std::optional<std::int64_t> otherwise = greatest(choice->otherwise, depth + 1);
    auto test = unit_.exprs.as<ex::Bin>(choice->condition);
    bool lesser = test && (((test->op == ILt || test->op == ILe) && test->left == choice->then &&
                            test->right == choice->otherwise) ||
                           ((test->op == IGt || test->op == IGe) &&
                            test->left == choice->otherwise && test->right == choice->then));
    if (lesser && (then || otherwise)) {
      return std::min(then.value_or(std::numeric_limits<std::int64_t>::max()),
                      otherwise.value_or(std::numeric_limits<std::int64_t>::max()));
    }
    if (then && otherwise) return std::max(*then, *otherwise);
    return std::nullopt;
  }

  /// The step of a loop from 0 whose body holds only definitions, one checked operation at most,
  /// and the change of one Int register to the value that they give it.
  std::optional<Step> fixed_step(const stmt::For& loop) {
    if (build_.folded(loop.lower) != 0) return std::nullopt;
    std::unordered_map<Ex, Ex> values;
    std::unordered_map<Ex, Ex> done;
    const stmt::Assign* change = nullptr;
    const stmt::Ring* ring = nullptr;
    for (const Stmt& statement : loop.body) {
      if (const auto* let = statement.as<stmt::Let>()) {
        values[build_.r(let->reg)] = build_.substituted(let->value, values, done);
      } else if (const auto* assign = statement.as<stmt::Assign>(); assign && !change) {
        change = assign;
      } else if (const auto* checked = statement.as<stmt::Ring>(); checked && !ring) {
        ring = checked;
      } else {
        return std::nullopt;
      }
    }
    std::optional<Reg> accumulator = change                   ? std::optional(change->reg)
                                     : ring && !ring->declare ? std::optional(ring->reg)
                                                              : std::nullopt;
    if (!accumulator || unit_.reg(*accumulator).ty != Ty::Int) return std::nullopt;
    if (change && ring && !ring->declare) return std::nullopt;
    Ex start = build_.r(*accumulator);
    if (ring) {
      // The checked operation must be the value that the register takes, and its guard the same
      // at every pass.
      if (change && build_.substituted(change->value, values, done) != build_.r(ring->reg)) {
        return std::nullopt;
      }
      if (ring->guard &&
          reads_body(loop, *accumulator, build_.substituted(*ring->guard, values, done))) {
        return std::nullopt;
      }
      Ex left = build_.substituted(ring->left, values, done);
      Ex right = build_.substituted(ring->right, values, done);
      if (ring->op != RingOp::Sub && left != start) std::swap(left, right);
      std::optional<std::int64_t> operand = build_.constant(right);
      if (left != start || !operand) return std::nullopt;
      return Step{*accumulator, plain(ring->op), *operand, ring};
    }
    return floored_step(*accumulator, build_.substituted(change->value, values, done));
  }

  /// Whether an expression reads a register that the loop defines or changes, its variable among
  /// them.
  bool reads_body(const stmt::For& loop, Reg accumulator, Ex expression) const {
    RegSet own = defined_in(loop.body);
    own.insert(loop.variable);
    own.insert(accumulator);
    std::vector<Reg> read;
    regs_in(unit_.exprs, expression, read);
    return std::ranges::any_of(read, [&](Reg reg) { return own.contains(reg); });
  }

  /// `x % c < 0 ? x / c - 1 : x / c`, as `div` by a constant c above 0 lowers.
  std::optional<Step> floored_step(Reg accumulator, Ex next) const {
    auto choice = unit_.exprs.as<ex::Sel>(next);
    auto test = choice ? unit_.exprs.as<ex::Bin>(choice->condition) : std::nullopt;
    auto lowered = choice ? unit_.exprs.as<ex::Bin>(choice->then) : std::nullopt;
    auto quotient = choice ? unit_.exprs.as<ex::Bin>(choice->otherwise) : std::nullopt;
    auto remainder = test ? unit_.exprs.as<ex::Bin>(test->left) : std::nullopt;
    if (!test || test->op != ILt || build_.constant(test->right) != 0 || !lowered ||
        lowered->op != ISub || lowered->left != choice->otherwise ||
        build_.constant(lowered->right) != 1 || !quotient || quotient->op != IDiv || !remainder ||
        remainder->op != IRem || remainder->left != quotient->left ||
        remainder->right != quotient->right) {
      return std::nullopt;
    }
    std::optional<std::int64_t> divisor = build_.constant(quotient->right);
    auto read = unit_.exprs.as<ex::R>(quotient->left);
    if (!divisor || *divisor <= 0 || !read || read->reg != accumulator) return std::nullopt;
    return Step{accumulator, IDiv, *divisor};
  }

  std::optional<Block> closed_form(const stmt::For& loop, const Step& step) {
    Block out;
    Ex start = build_.r(step.accumulator);
    Ex zero = build_.integer(0);
    // The passes taken: none for a count below 1.
    auto passes = [&](std::optional<Ex> at_most) {
      Ex count = build_.sel(build_.bin(ILt, loop.upper, zero), zero, loop.upper);
      if (at_most) count = least(count, *at_most);
      Reg taken = build_.reg("passes", Ty::Int);
      out.push_back(stmt::Let{taken, count});
      return build_.r(taken);
    };
    auto set = [&](Ex value) { out.push_back(stmt::Assign{step.accumulator, value}); };
    if (step.op == IDiv) {
      if (step.operand == 1) return out;
      if (std::has_single_bit(static_cast<std::uint64_t>(step.operand))) {
        std::int64_t power = std::countr_zero(static_cast<std::uint64_t>(step.operand));
        Ex shift = passes(build_.integer(63));
        if (power > 1)
          shift = least(build_.bin(IMul, shift, build_.integer(power)), build_.integer(63));
        set(build_.bin(IShr, start, shift));
        return out;
      }
      set(divided_by_powers(out, start, passes(std::nullopt), step.operand));
      return out;
    }
    std::optional<std::int64_t> most = greatest(loop.upper);
    if (step.op == IMul) {
      if (step.operand == 1) return out;
      if (step.operand == 0) {
        set(build_.sel(build_.bin(ILt, zero, loop.upper), zero, start));
        return out;
      }
      if (step.operand == -1) {
        // The sign turns at each pass, and any pass fails on the least Int alone.
        Ex taken = passes(std::nullopt);
        out.push_back(stmt::Check{step.ring->code,
                                  build_.bin(Or, build_.bin(IEq, taken, zero),
                                             build_.bin(INe, start, build_.least_int())),
                                  step.ring->guard, step.ring->sentence});
        Ex odd = build_.bin(IEq, build_.bin(IAnd, taken, build_.integer(1)), build_.integer(1));
        set(build_.sel(odd, build_.neg(start), start));
        return out;
      }
      // A wrapped product past the table's last power is not at hand.
      if (step.ring->guard) return std::nullopt;
      multiplied_by_powers(out, step, passes(std::nullopt));
      return out;
    }
    // Each pass adds the same c, so the passes' values move one way from the start, and the last
    // is the furthest: some pass leaves the Int range exactly where the last one does.
    if (!most || !base::checked_mul(step.operand, std::max<std::int64_t>(*most, 0))) {
      return std::nullopt;
    }
    Ex total = build_.bin(IMul, build_.integer(step.operand), passes(std::nullopt));
    stmt::Ring ring = *step.ring;
    ring.reg = step.accumulator;
    ring.left = start;
    ring.right = total;
    ring.declare = false;
    out.push_back(std::move(ring));
    return out;
  }

  /// The table of the powers c^0, c^1, … that an Int holds, for a c whose magnitude is above 1,
  /// and how many they are.
  std::pair<Reg, std::int64_t> powers_of(std::int64_t c) {
    std::vector<std::int64_t> powers{1};
    while (std::optional<std::int64_t> next = base::checked_mul(powers.back(), c)) {
      powers.push_back(*next);
    }
    auto held = static_cast<std::int64_t>(powers.size());
    auto [known, fresh] = powers_.try_emplace(c, Reg{});
    if (fresh) {
      known->second = build_.reg("powers", Ty::IntPlane);
      tables_.push_back(stmt::IntTable{known->second, std::move(powers)});
    }
    return {known->second, held};
  }

  /// x·c^m for a c whose magnitude is above 1, checked as the passes are. Each pass's product is
  /// at least as far from 0 as the one before, so where the last lies within the Int range every
  /// other does too, and some pass leaves it exactly where the exact x·c^m does: past the table's
  /// last power by one the product takes one more factor c, and past it by more only an x of 0
  /// stays within the range.
  void multiplied_by_powers(Block& out, const Step& step, Ex passes) {
    auto [table, held] = powers_of(step.operand);
    Ex start = build_.r(step.accumulator);
    out.push_back(stmt::Check{step.ring->code,
                              build_.bin(Or, build_.bin(ILe, passes, build_.integer(held)),
                                         build_.bin(IEq, start, build_.integer(0))),
                              std::nullopt, step.ring->sentence});
    stmt::Ring ring = *step.ring;
    ring.reg = step.accumulator;
    ring.declare = false;
    ring.left = start;
    ring.right = build_.load(build_.r(table), least(passes, build_.integer(held - 1)));
    out.push_back(ring);
    ring.right = build_.sel(build_.bin(ILt, passes, build_.integer(held)), build_.integer(1),
                            build_.integer(step.operand));
    out.push_back(std::move(ring));
  }

  /// ⌊x / c^m⌋ for a c above 1 that is no power of two, by a table of the powers that an Int holds.
  Ex divided_by_powers(Block& out, Ex x, Ex passes, std::int64_t c) {
    auto [table, past] = powers_of(c);
    Ex held = build_.bin(ILt, passes, build_.integer(past));
    Ex power = build_.load(build_.r(table), least(passes, build_.integer(past - 1)));
    Reg quotient = build_.reg("q", Ty::Int);
    Reg remainder = build_.reg("r", Ty::Int);
    out.push_back(stmt::Let{quotient, build_.bin(IDiv, x, power)});
    out.push_back(stmt::Let{remainder, build_.bin(IRem, x, power)});
    Ex floored =
        build_.sel(build_.bin(ILt, build_.r(remainder), build_.integer(0)),
                   build_.bin(ISub, build_.r(quotient), build_.integer(1)), build_.r(quotient));
    // Past the last power, |x| lies below c^m, so the quotient rounded down is its sign's.
    Ex by_sign =
        build_.sel(build_.bin(ILt, x, build_.integer(0)), build_.integer(-1), build_.integer(0));
    return build_.sel(held, floored, by_sign);
  }

  Ex least(Ex a, Ex b) { return build_.sel(build_.bin(ILt, a, b), a, b); }

  Unit& unit_;
  Builder build_;
  std::unordered_map<Reg, Ex> lets_;
  /// The tables of powers, which the unit defines once, ahead of everything, by their base.
  Block tables_;
  std::unordered_map<std::int64_t, Reg> powers_;
};

}  // namespace

void close_folds(Unit& unit) { Closer(unit).close_all(); }

}  // namespace sorvel::kernel::lower
