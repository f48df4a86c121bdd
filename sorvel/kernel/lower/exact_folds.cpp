#include "sorvel/kernel/lower/exact_folds.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/order_free.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

bool meet(const RegSet& some, const RegSet& others) {
  return std::ranges::any_of(some, [&](Reg reg) { return others.contains(reg); });
}

class ExactFolds : Builder {
 public:
  explicit ExactFolds(Unit& unit) : Builder(unit) {}

  /// Joins the folds of the block and of the arms of its branches, and answers how many joined.
  int join_in(Block& block) {
    int joins = 0;
    for (Stmt& statement : block) {
      if (auto* branch = statement.as<stmt::If>()) {
        joins += join_in(branch->then) + join_in(branch->otherwise);
      }
    }
    sink_starts(block);
    for (std::size_t at = 0; at < block.size(); ++at) {
      while (join_at(block, at)) ++joins;
      if (block[at].as<stmt::If>()) joins += distribute(block, at);
    }
    return joins;
  }

 private:
  RegSet read_within(const Stmt& statement) const {
    std::vector<Reg> read;
    visit_within(statement, [&](const Stmt& inner) {
      for (Ex expression : expressions(inner)) regs_in(unit().exprs, expression, read);
    });
    return RegSet(read.begin(), read.end());
  }

  /// The place of the `Let` before `at` that starts `reg`, where nothing between changes it.
  static std::optional<std::size_t> start_of(const Block& block, std::size_t at, Reg reg) {
    for (std::size_t place = at; place-- > 0;) {
      const auto* let = block[place].as<stmt::Let>();
      if (let && let->reg == reg) return place;
      if (written_within(block[place]).contains(reg)) return std::nullopt;
    }
    return std::nullopt;
  }

  /// Whether the statement at `at` is a fold exact in any order: a loop that stores nothing, walks
  /// no loop of its own, and folds only into registers that `Let`s before it start.
  bool exact_fold(Block& block, std::size_t at) {
    const auto* loop = block[at].as<stmt::For>();
    if (!loop ||
        holds<stmt::Store, stmt::OutStore, stmt::Copy, stmt::OutCopy, stmt::Alloc, stmt::Free,
              stmt::PortSet, stmt::Return, stmt::For, stmt::Loop>(loop->body)) {
      return false;
    }
    std::vector<Reg> accumulators = folded_into(block[at]);
    if (accumulators.empty()) return false;
    std::vector<Ex> starts;
    for (Reg reg : accumulators) {
      std::optional<std::size_t> start = start_of(block, at, reg);
      if (!start) return false;
      starts.push_back(block[*start].as<stmt::Let>()->value);
    }
    return order_free_combines(unit(), *loop, accumulators, starts).has_value();
  }

  /// Moves each `Let` of a register that a later loop or branch that stores nothing changes down
  /// to the first statement that reads or writes it, where its value reads nothing that the
  /// statements between write: so a fold's starts stand beside it.
  void sink_starts(Block& block) const {
    RegSet changed;
    for (const Stmt& statement : block) {
      if ((statement.as<stmt::For>() || statement.as<stmt::If>()) &&
          !holds<stmt::Store, stmt::OutStore, stmt::Copy, stmt::OutCopy>(statement)) {
        for (Reg reg : folded_into(statement)) changed.insert(reg);
      }
    }
    for (std::size_t at = block.size(); at-- > 0;) {
      const auto* let = block[at].as<stmt::Let>();
      if (!let || !changed.contains(let->reg)) continue;
      RegSet own{let->reg};
      RegSet value_reads = read_within(block[at]);
      std::size_t to = at + 1;
      for (; to < block.size(); ++to) {
        const Stmt& later = block[to];
        RegSet touched = read_within(later);
        touched.merge(written_within(later));
        if (meet(touched, own) || meet(written_within(later), value_reads)) break;
      }
      if (to == block.size() || to == at + 1) continue;
      Stmt moved = std::move(block[at]);
      block.erase(block.begin() + static_cast<std::ptrdiff_t>(at));
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(to - 1), std::move(moved));
    }
  }

  bool same_bound(Ex one, Ex other) const {
    std::optional<std::int64_t> constant = folded(one);
    return one == other || (constant && constant == folded(other));
  }

  /// Joins the fold at `at` with the next fold over the same bounds, past the `Let`s between
  /// them, where both are exact in any order, and answers whether it did.
  bool join_at(Block& block, std::size_t at) {
    if (!exact_fold(block, at)) return false;
    const auto& first = *block[at].as<stmt::For>();
    RegSet first_written = written_within(block[at]);
    RegSet first_read = read_within(block[at]);
    // What the first folds, and what the `Let`s that must follow the joined loop define.
    RegSet followed = first_written;
    std::vector<std::size_t> before, after;
    std::size_t next = at + 1;
    for (; next < block.size() && block[next].as<stmt::Let>(); ++next) {
      const Stmt& between = block[next];
      if (fails_itself(unit(), between)) return false;
      Reg defined = between.as<stmt::Let>()->reg;
      if (meet(read_within(between), followed)) {
        followed.insert(defined);
        after.push_back(next);
      } else if (first_read.contains(defined) || first_written.contains(defined)) {
        return false;
      } else {
        before.push_back(next);
      }
    }
    if (next == block.size() || !block[next].as<stmt::For>()) return false;
    const auto& second = *block[next].as<stmt::For>();
    if (!same_bound(first.lower, second.lower) || !same_bound(first.upper, second.upper) ||
        !exact_fold(block, next)) {
      return false;
    }
    RegSet second_written = written_within(block[next]);
    second_written.erase(second.variable);
    if (meet(read_within(block[next]), followed) || meet(second_written, first_read) ||
        meet(second_written, first_written) || std::ranges::any_of(after, [&](std::size_t place) {
          return meet(read_within(block[place]), second_written);
        })) {
      return false;
    }
    Block joined(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t place : before) joined.push_back(block[place]);
    stmt::For loop = first;
    Block work = second.body;
    substitute(work, {{r(second.variable), r(first.variable)}});
    std::ranges::move(work, std::back_inserter(loop.body));
    std::size_t place_of_loop = joined.size();
    joined.push_back(std::move(loop));
    for (std::size_t place : after) joined.push_back(block[place]);
    joined.insert(joined.end(), block.begin() + static_cast<std::ptrdiff_t>(next + 1), block.end());
    if (!exact_fold(joined, place_of_loop)) return false;
    block = std::move(joined);
    return true;
  }

  /// Moves the starts before the branch at `at`, and the fold after it with its starts, into both
  /// its arms, where the folds of at least one arm then join; answers how many joined, and leaves
  /// `at` at the branch. Only registers that loops change move into the arms, so that what the
  /// statements after the branch read of them stands where every back end keeps it: the other
  /// `Let`s between the branch and the fold follow the branch.
  int distribute(Block& block, std::size_t& at) {
    const auto& branch = *block[at].as<stmt::If>();
    std::size_t next = at + 1;
    while (next < block.size() && block[next].as<stmt::Let>() &&
           !fails_itself(unit(), block[next])) {
      ++next;
    }
    // Only a branch that folds and stores nothing, as the copies of a sum do, takes the fold in.
    if (next == block.size() || holds<stmt::Store, stmt::OutStore, stmt::Copy>(block[at]) ||
        folded_into(block[at]).empty() || !exact_fold(block, next)) {
      return 0;
    }
    RegSet second_folded;
    for (Reg reg : folded_into(block[next])) second_folded.insert(reg);
    RegSet second_written = written_within(block[next]);
    RegSet second_read = read_within(block[next]);
    Block starts, kept;
    RegSet kept_defined;
    for (std::size_t place = at + 1; place < next; ++place) {
      Reg defined = block[place].as<stmt::Let>()->reg;
      RegSet reads = read_within(block[place]);
      if (second_folded.contains(defined)) {
        if (meet(reads, kept_defined)) return 0;
        starts.push_back(block[place]);
        continue;
      }
      if (second_read.contains(defined) || meet(reads, second_written)) return 0;
      kept_defined.insert(defined);
      kept.push_back(block[place]);
    }
    starts.push_back(block[next]);
    // The starts of what the arms fold, which the branch's test does not read.
    RegSet folded;
    for (Reg reg : folded_into(block[at])) folded.insert(reg);
    RegSet tested;
    std::vector<Reg> read;
    regs_in(unit().exprs, branch.condition, read);
    tested.insert(read.begin(), read.end());
    std::size_t first = at;
    while (first > 0) {
      const auto* let = block[first - 1].as<stmt::Let>();
      if (!let || !folded.contains(let->reg) || tested.contains(let->reg)) break;
      --first;
    }
    stmt::If moved = branch;
    int joins = 0;
    for (Block* arm : {&moved.then, &moved.otherwise}) {
      Block taken(block.begin() + static_cast<std::ptrdiff_t>(first),
                  block.begin() + static_cast<std::ptrdiff_t>(at));
      std::ranges::move(*arm, std::back_inserter(taken));
      taken.insert(taken.end(), starts.begin(), starts.end());
      // The arm's own branches have been joined in already.
      sink_starts(taken);
      for (std::size_t place = 0; place < taken.size(); ++place) {
        while (join_at(taken, place)) ++joins;
      }
      *arm = std::move(taken);
    }
    if (joins == 0) return 0;
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(first),
                block.begin() + static_cast<std::ptrdiff_t>(next + 1));
    kept.insert(kept.begin(), std::move(moved));
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(first),
                 std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    at = first;
    return joins;
  }
};

}  // namespace

void join_exact_folds(Unit& unit) { ExactFolds(unit).join_in(unit.body); }

}  // namespace sorvel::kernel::lower
