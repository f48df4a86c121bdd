// Copies of a loop or a map form with some of its conditions taken as known, each select, check,
// guard and branch that they decide taken, and the work that the copy no longer reads dropped.
#pragma once

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// A condition of a copy and its truth there.
using Known = std::pair<Ex, bool>;

class Decide : Builder {
 public:
  /// Each expression of `known` stands for its truth wherever it is read in the copy. Where `sums`
  /// are given, so that the copy may find that it leaves its accumulators as they were, a register
  /// that a `Let` defines as a constant, and nothing changes, is that constant, and a register of
  /// `sums` is never −0.0, so that adding 0.0 to it leaves it as it is.
  Decide(Unit& unit, const std::vector<Known>& known, const RegSet* sums = nullptr);
  /// With nothing known but constants: the loop as a copy would be but for its conditions.
  explicit Decide(Unit& unit) : Builder(unit) {}

  /// A check that cannot fail goes, and a guard that always holds is no guard; so does an
  /// assignment of the value that its register holds already, and each statement that only sets a
  /// register that nothing else then needs. A copy computes what the loop computed wherever the
  /// known truths hold, and fails where it failed.
  Stmt decided(Stmt loop);

 private:
  std::optional<bool> truth_of(Ex expression) const;
  bool is_sum(Ex expression) const;
  Ex known(Ex expression);
  Ex logical_operation(BOp op, Ex left, Ex right);
  void fold(Block& block);
  void drop_still_assignments(Block& block) const;
  bool only_sets(const Stmt& statement) const;
  void drop_unread(Block& block);
  void drop_unneeded(Block& block, const std::vector<bool>& needed) const;

  void count_writes(const Block& block);

  const RegSet* sums_ = nullptr;
  std::unordered_map<Reg, int> writes_;  ///< The statements that write each register.
  std::unordered_map<Ex, Ex> known_;     ///< Each expression folded so far, and what it became.
};

}  // namespace sorvel::kernel::lower
