// The walk of a unit that gives its Int registers their ranges, block by block, and puts what those
// ranges decide in cheaper forms: the pass that narrows and the check of what cannot fail both
// take it. A fold's loop is walked pass by pass over what it carries, in `loop_ranges.cpp`.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/index_ranges.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/sum_bounds.h"

namespace sorvel::kernel::lower {

/// What a walk of the ranges does.
enum class Narrowing : std::uint8_t {
  Everything,  ///< Puts expressions in cheaper forms, and drops what the ranges prove.
  Nothing,     ///< Only tells which checks the ranges prove.
};

/// Holds the range of each register where it is in scope, as the walk goes down the blocks.
class RangeWalk : Builder, RangeTable {
 public:
  /// `hulls` are the ranges of the registers that `Hulls` finds; `defined`, where given, takes
  /// the range of each register where it is defined.
  RangeWalk(Unit& unit, Narrowing narrowing, IntCarrier carrier, Floors floors = Floors::AsDecided,
            std::unordered_map<Reg, Range> hulls = {},
            std::unordered_map<Reg, MaybeRange>* defined = nullptr);

  void settle_sums(Block& block) { sums_.settle(block); }

  /// `loop_body` where the block is the body of a `Loop`, whose guards hold past them.
  void narrow(Block& block, bool loop_body = false);

  /// The ranges that the guards of a loop's body narrowed, as they were, and the registers.
  struct Guarded {
    std::vector<std::pair<Reg, Range>> before;
    RegSet regs;
  };

  /// Past a guard `if c { Break }` of a loop's body, `c` is false, until a statement changes a
  /// register that it narrowed, as a fold's accumulators are assigned at the end of its pass.
  void guard_past(const Stmt& statement, Guarded& guarded);

  void unguard(Guarded& guarded);

  /// Whether a test reads, among the truths that it takes together, whether a port's plane lies in
  /// its recorded span.
  bool bounds(Ex condition) const;

  /// The planes whose samples the test, where it holds, shows to lie in their recorded spans.
  void take_bounds(Ex condition, std::vector<BoundedPlane>& within) const;

  /// A branch on whether planes lie in their spans: its `then` takes their samples to lie there,
  /// and nothing worked out in either arm holds in the other, since the arms share expressions.
  void narrow_versions(stmt::If& versioned);

  /// The span of a sample of a port's plane that the branch around it shows, where one does.
  MaybeRange bounded_sample(ex::Load load);

  /// The span of a single value's Int leaf that the branch around it shows, where one does.
  MaybeRange bounded_value(ex::Port port);

  /// The checks and the checked operations that the ranges prove wherever they stand.
  Unfailing unfailing() const;

 private:
  /// A register holds its range from its definition to the end of the block that holds it, where
  /// nothing changes it. Sibling blocks may define it again, and what was worked out from its
  /// earlier range is then forgotten.
  void know(Reg reg, MaybeRange range);

  /// Finds the registers that each block that changes them defines first, from a register of
  /// `hulls_`, and changes only at its top level, as the clamps of the position that a fold's
  /// accumulator gives: each statement there leaves its range.
  void find_local(const Block& body, const std::unordered_map<Reg, int>& writes);

  /// A change of a register of `local_` that the ranges show to leave it as it was goes; any
  /// other stays as written, as the clamp at the rim of a read that two updates make, which the
  /// passes after this one then still see as the same read.
  void keep_local_change(Stmt& statement, Ex written);

  /// The range of a register of `local_` or `hulls_` from the statement that writes it on.
  void track(Reg reg, MaybeRange range);

  /// Takes in the ranges of the registers that a statement defines, before its blocks are read.
  void learn(const Stmt& statement);

  /// What `floor` of a Real gives where its check holds: a whole number below 2⁶³ that a double
  /// holds, so that a neighbouring index `k + 1` cannot leave the carrier.
  MaybeRange floored_real() const;

  /// A pass of a loop lies at or above the least that its lower bound may be, and below the
  /// greatest that its upper bound may be.
  MaybeRange passes(const stmt::For& loop);

  /// Where a fold's loop changes a register at the top of its body, after a definition in the
  /// block that holds the loop, and nothing else changes it, the register holds from pass to pass
  /// what that definition gave, widened at each pass by what the body assigns it. So many widenings
  /// cover every pass that a count of passes allows, and where one changes nothing the ranges hold
  /// for any count.
  void find_carried(const Block& block, std::unordered_map<Reg, int>& loop_writes);

  /// Keeps, of the registers that loops change, those that nothing else does.
  void keep_carried(const std::unordered_map<Reg, int>& writes,
                    const std::unordered_map<Reg, int>& loop_writes);

  /// The definition of a register that a loop carries, before the loop: its range there.
  void start_carried(Reg reg, MaybeRange range);

  void carry(const stmt::Loop& loop);

  /// Widens the ranges that the loop carries in by what each pass assigns them.
  void widen_until_settled(const stmt::Loop& loop, std::unordered_map<Reg, Range>& held,
                           std::int64_t walks);

  /// Where the loop's guard breaks it at some pass whatever it carries in from its starts, as a
  /// value at least 0 halved at each pass reaches 0: the hull of what it carries over those
  /// passes, each walked from what the pass before assigned and narrowed by the guard where the
  /// loop goes on. The checks of its body that hold at each of those passes are proven, as that of
  /// a `max_iter` beyond the last. None where the loop may still go on after `walks` passes, or
  /// `most_ended` at most.
  std::optional<std::unordered_map<Reg, Range>> passes_until_ended(
      const stmt::Loop& loop, std::unordered_map<Reg, Range> carried, std::int64_t walks);

  /// Whether a pass left what the loop carries as it was, but for counts that its guard does not
  /// read, so that no later pass decides the guard where this one did not.
  static bool stands_still(const std::unordered_map<Reg, Range>& before,
                           const std::unordered_map<Reg, Range>& after, const RegSet& guard_reads);

  /// The registers that the guards at the top level of a loop's body read, through what the body
  /// defines.
  RegSet read_by_guards(const Block& body) const;

  /// The passes in which the body may assign what it carries, where an unguarded check before the
  /// first of those assignments stops the loop when a count that starts at 0 and rises by one each
  /// pass reaches a constant, as a fold's `max_iter` does.
  std::optional<std::int64_t> most_passes(const stmt::Loop& loop,
                                          const std::unordered_map<Reg, Range>& held);

  /// How a walk of one pass takes what the body assigns to what the loop carries.
  enum class Carrying : std::uint8_t {
    Widened,  ///< Joined with what it carried in, for any pass.
    Exact,    ///< As assigned, for the pass after this one, where the guard goes on.
  };

  enum class Passed : std::uint8_t {
    On,       ///< The pass may reach its end.
    Broke,    ///< The guard breaks the loop at this pass, whatever it carried in.
    Unknown,  ///< The loop may leave the pass where the walk does not follow what it carries.
  };

  /// One pass of the body over the ranges that it carries in. A register that an inner block
  /// changes is not known past it. An exact pass also reads the guard, `if c { Break }` at the top
  /// level, which the ranges may decide, and takes `c` as false past it; and tells, of `checks`,
  /// whether each still holds.
  Passed walk_pass(const Block& body, std::unordered_map<Reg, Range>& held, Carrying carrying,
                   std::unordered_map<const Stmt*, bool>* checks = nullptr);

  /// The condition `c` of a guard `if c { Break }`.
  std::optional<Ex> breaking(const Stmt& statement) const;

  /// The truth of a condition of Ints and truths, where the ranges decide it.
  std::optional<bool> truth_of(Ex condition);

  void forget_worked_out();

  /// A checked product by a constant c, other than 0, 1, −1 and the least Int, is a multiple of c
  /// that the carrier holds wherever its check is made: under its own guard.
  void learn_multiples(const stmt::Ring& ring);

  /// The range of an operand of `ring` where the ring's check is made.
  MaybeRange checked_operand(Ex operand, const stmt::Ring& ring);

  /// Whether the exact answer of `ring` always lies within the carrier, so that it needs no check.
  bool exact(const stmt::Ring& ring);

  void counted(Reg variable, Ex count);

  /// A truth that a register defined once holds, which each read of it then is.
  void know_truth(Reg reg, Ex value);

  /// A check that the ranges prove, or whose guard they show false, or a branch with one arm that
  /// they show is never taken.
  bool proven(const Stmt& statement);

  /// Takes a check's condition as proven or not, as the ranges here tell it.
  void tell_proven(const Stmt& statement);

  /// Whether a condition holds wherever `guard` does, where the guard's tests of registers
  /// narrow their ranges, and the ranges of what is worked out from them with them: a read under
  /// `if j == 0 then … else if j == m - 1 then … else u[j + 1]` lies in the box.
  bool holds_under(Ex guard, Ex condition);

  /// Narrows the ranges of the registers that `fact` compares with what it compares them to,
  /// where the fact has the truth `truth`.
  void assume(Ex fact, bool truth);

  bool proven_check(const Stmt& statement);

  bool holds(Ex condition);

  std::optional<bool> comparison(ex::Bin node, bool equal_too);

  /// The range of a side of a comparison. The least or the greatest Int of the carrier lies
  /// beyond every Int of 32 bits, whichever carrier runs it, as a bound that may end at the
  /// greatest Int is tested against it.
  MaybeRange compared(Ex side);

  /// Two sides that add constants to one steady expression differ by the difference of those
  /// constants, as the sites of a block do, where the ranges of both show that neither wraps.
  std::optional<bool> by_difference(ex::Bin node);

  /// The expression that `expression` adds a constant to, and that constant, through the
  /// registers defined once that it reads.
  std::pair<Ex, std::int64_t> offset_form(Ex expression);

  /// Whether an expression reads no register that changes, so that it has one value wherever
  /// the registers that it reads are in scope.
  bool steady(Ex expression);

  const Exprs& exprs() const { return unit().exprs; }

  MaybeRange range(Ex expression) override;

  MaybeRange worked_out(Ex expression);

  /// `x % d < 0 ? x / d - 1 : x / d`, as `div` by a constant d above 0 rounds its quotient down:
  /// the ends of the dividend's range, each rounded down, where the arms taken apart would reach
  /// one below the least.
  MaybeRange floored(ex::Sel node);

  /// What a register defined once holds, where `expression` reads one; the expression otherwise.
  Ex definition(Ex expression) const;

  MaybeRange held_by_carrier() const;

  /// The range of an arm of a selection whose test orders two Ints, where the arm is a side of
  /// the test, or that side plus or less a constant: the other side bounds it where the arm is
  /// taken, as `r < 0 ? r + n : r` keeps a remainder by n within [0, n), and a clamp keeps its
  /// value within its bounds.
  MaybeRange arm_range(Ex arm, Ex condition, bool taken);

  /// The truth of a condition, where it is a literal or a comparison that the ranges decide.
  std::optional<bool> tested(Ex condition);

  Ex rewritten(Ex expression);

  /// The expression in a cheaper form that the ranges of its operands allow, or as it is.
  Ex narrowed(Ex expression);

  /// Whether the expression is `r < 0 ? … : …` of a remainder `r` by a power of two, as `div` and
  /// `mod` correct their answers.
  bool corrects_shifted_floor(Ex expression) const;

  /// Whether `expression` is the test of whether `x + y` or `x − y` wrapped, as the middle of a row
  /// raises its flag by, of operands whose ranges keep the exact answer within the carrier.
  bool exact_wrap_test(Ex expression, ex::Bin node);

  /// `a and b` or `a or b` where a side is known: the other side, or the known one where it
  /// decides.
  Ex joined_truth(Ex expression, ex::Bin node);

  Ex without_division(Ex expression, ex::Bin node);

  /// A quotient or a remainder by a constant above 1 of an Int that the ranges show at least 0,
  /// unsigned, for a compiler that then needs no correction of the sign of its quotient by a
  /// constant; one by a power of two it takes as a shift and a mask from the floor as written.
  Ex unsigned_quotient(Ex expression, ex::Bin node);

  /// Where a register that a checked product defined lies, and the guard under which it does.
  struct Multiples {
    Range range;
    std::optional<Ex> guard;
  };

  Narrowing narrowing_;
  IntCarrier carrier_;
  Floors floors_;
  bool assuming_ = false;  ///< While a check's guard narrows the ranges.
  /// The planes that the branches around the walk show to lie in their spans.
  std::vector<BoundedPlane> within_;
  /// The ranges that the guard narrowed, as they were, to be put back in turn.
  std::vector<std::pair<Reg, Range>> assumed_;
  static constexpr int most_followed = 8;
  int followed_ = 0;  ///< How many definitions deep the range of a register is worked out.
  std::unordered_set<Ex> proven_;
  std::unordered_set<Ex> unproven_;
  RegSet exact_rings_;
  RegSet inexact_rings_;
  /// What each register that a checked operation declares holds, as the plain operation.
  std::unordered_map<Reg, Ex> rings_;
  RegSet changed_;  ///< The registers that a statement changes after their definition.
  /// The registers that each loop carries from pass to pass, and all of them.
  std::unordered_map<const stmt::Loop*, RegSet> carried_;
  RegSet carried_regs_;
  /// A fold's loop ends within so many passes where the walk of them pass by pass shows it.
  static constexpr std::int64_t most_ended = 1024;
  /// The checks in fold loops that hold at every pass before their guards end them.
  std::unordered_set<const Stmt*> ended_checks_;
  /// What each register that the body of a fold's loop defines holds, while its passes are walked.
  std::unordered_map<Reg, Ex> pass_values_;
  /// The registers that blocks define from a register of `hulls_` and change at their top level.
  RegSet local_;
  /// The registers set only to themselves and to values of known ranges, each with their hull.
  std::unordered_map<Reg, Range> hulls_;
  std::unordered_map<Reg, MaybeRange>* recorded_;
  std::unordered_map<Reg, Range> starts_;  ///< Their ranges where they are defined.
  RegSet defined_;
  std::unordered_map<Reg, Multiples> multiples_;
  std::unordered_map<Reg, Range> registers_;
  std::unordered_map<Reg, Ex> truths_;  ///< The literal that each such register holds.
  std::unordered_map<Reg, Ex> values_;  ///< What each register defined once holds.
  std::unordered_map<Ex, MaybeRange> ranges_;
  std::unordered_map<Ex, Ex> rewrites_;
  SumBounds sums_;
};

}  // namespace sorvel::kernel::lower
