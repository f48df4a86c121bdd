#include "sorvel/kernel/lower/order_free.h"

#include <algorithm>
#include <unordered_map>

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

std::optional<std::vector<Combine>> order_free_combines(const Unit& unit, const stmt::For& loop,
                                                        std::span<const Reg> accumulators,
                                                        std::span<const Ex> starts) {
  RegSet folded(accumulators.begin(), accumulators.end());
  RegisterReads reads_folded(unit.exprs, folded);
  Terms terms(unit);
  std::vector<std::optional<Combine>> found(accumulators.size());
  bool refused = any_statement(loop.body, [&](const Stmt& statement) {
    base::SmallVector<Reg, 4> writes = written(statement);
    auto changes = std::ranges::find_if(writes, [&](Reg reg) { return folded.contains(reg); });
    if (changes == writes.end()) {
      return fails_itself(unit, statement) ||
             std::ranges::any_of(expressions(statement), reads_folded);
    }
    std::size_t index =
        static_cast<std::size_t>(std::ranges::find(accumulators, *changes) - accumulators.begin());
    if (found[index] || writes.size() != 1) return true;
    found[index] = combine_of(unit, statement, *changes, starts[index], terms);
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
