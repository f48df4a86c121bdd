// Bounds the Int sums that a walk of the ranges meets, and the scratch planes of Ints that feed
// them, so that a sum whose every partial sum the carrier holds adds plainly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// The ranges that a walk has worked out where it stands, as the sums read them.
class RangeTable {
 public:
  virtual MaybeRange range(Ex expression) = 0;

 protected:
  ~RangeTable() = default;
};

/// A register that `Let`s define and that only additions to itself change after, each in the
/// block of a definition or in loops within it: a sum, as a reduction of Ints makes one. The
/// copies of a loop that the split of its rows makes each define it again, and in the middle of
/// a row it adds plainly and raises the row's flag where it leaves the carrier. A walk of the
/// ranges tells it each statement in order, and the blocks that it enters and leaves; every
/// partial sum then lies between its start with every negative term added and its start with
/// every positive one, as many times as the loops between its definition and the addition run.
class SumBounds : Builder {
 public:
  SumBounds(Unit& unit, RangeTable& ranges);

  /// Widens a sum by what a statement adds to it, or starts it where the statement defines it.
  void take_in(const Stmt& statement);

  /// The walk enters the blocks of `statement`, and leaves them. The two arms of an `If` whose
  /// test reads no register, as the test of whether the planes lie in their spans, exclude each
  /// other for the whole body: the walk tells where it turns from the first to the second, each
  /// arm then takes the sums and the scratch planes as the branch found them, and past the branch
  /// each lies in the hull of what the two arms left.
  void enter(const Stmt& statement);
  void otherwise();
  void leave();

  /// What the walk knows of the samples of a scratch plane since its `Alloc`.
  struct Scratch {
    MaybeRange range;
    std::int64_t stores_left = 0;
    bool met = false;  ///< Whether a store to it has been met.
    bool bounded = true;
  };

  /// Each scratch plane that a block allocates, by the place of its `Alloc`, as the statements
  /// after it leave it: how many store to it, and whether any reads it otherwise. One walk back
  /// over the block finds them all as the walk of the ranges enters it, since a block is as long
  /// as the document's longest chain.
  using Allocations = std::unordered_map<std::size_t, Scratch>;
  Allocations allocations(std::span<const Stmt> block) const;

  /// A scratch plane of Ints whose every store the walk meets before any load of it holds the
  /// samples of their ranges: as a tile that a reduction takes in does. The statements after its
  /// `Alloc` in its block are those that may store to it.
  void allocated(Reg plane, const Allocations& allocations, std::size_t at);
  void stored(const stmt::Store& store);

  /// The range of the samples of a scratch plane, once every store to it has been met.
  MaybeRange loaded(ex::Load load) const;

  /// The range of a sum where the walk stands, in the block of its definition: every addition
  /// that can come before it there has been met.
  MaybeRange held(Reg sum) const;

  /// The range of a sum where the walk stands within loops in the block of its definition, once
  /// the walk has met every addition of those loops' bodies: a store of each partial sum, as a
  /// scan makes, then stores a value that the range holds.
  MaybeRange standing(Reg sum) const;

  /// Makes plain the checked additions of each sum whose every partial sum the ranges keep within
  /// the carrier, or of each of its definitions whose additions, up to the next definition, they
  /// keep there; where the middle of a row already adds plainly and raises its flag where the
  /// answer left the carrier, the flag is not raised.
  void settle(Block& block);

 private:
  /// Where a sum lies, from its latest definition to the last addition that the walk has met, and
  /// how many statements' blocks stood around that definition; it is bounded while every
  /// definition and addition so far has been.
  struct Sum {
    Range range{};
    std::size_t depth = 0;
    bool bounded = true;
    std::vector<std::size_t> within;  ///< The statements entered around its latest definition.
    /// The same, as the walk met that definition: a turn to a branch's second arm takes the sum
    /// back to where the branch found it, but not this.
    std::vector<std::size_t> defined_within;
    /// Of each definition met so far, in the walk's order, whether every addition after it and
    /// before the next one was bounded: the copies of a loop that the split of its rows or a
    /// version of the planes in their spans make each define the sum again, and those whose
    /// terms the ranges bound add plainly whatever the others do.
    std::vector<bool> runs;
    /// A definition stood within the block of the one before it, where a loop may carry the
    /// later one's additions into the earlier one's: only the sum as a whole then tells.
    bool whole_only = false;
    /// Whether `range` holds every partial sum where the walk stands.
    bool known = false;
    /// Of each addition met, in the walk's order, whether the ranges keep every partial sum that
    /// it makes within the carrier: so the copy of a loop in the arm where the planes lie in
    /// their spans adds plainly beside the other arm's checked copy, after one definition.
    std::vector<bool> additions;
    /// Of each addition, how many definitions the walk had met before it.
    std::vector<std::size_t> definitions;
  };

  /// Where a sum stands as the walk enters a branch, or turns to its second arm.
  struct Standing {
    Range range{};
    bool known = false;
    std::size_t depth = 0;
    std::vector<std::size_t> within;
  };

  /// What the walk knew of each sum as it entered a statement: where each stood, for a branch,
  /// and how many additions and definitions it had met, for a loop, whose later passes add to what
  /// its earlier additions made to a sum defined before it, so that each of those is bounded only
  /// where all of them are.
  struct Entered {
    bool branch = false;
    std::unordered_map<Reg, Standing> entry;
    std::unordered_map<Reg, Standing> first_arm;
    std::unordered_map<Reg, Scratch> scratch_entry;
    std::unordered_map<Reg, Scratch> scratch_first_arm;
    /// Of each scratch plane, how many stores each arm holds.
    std::unordered_map<Reg, std::pair<std::int64_t, std::int64_t>> arm_stores;
    bool turned = false;
    /// Of each sum, how many additions and definitions the walk had met.
    std::unordered_map<Reg, std::pair<std::size_t, std::size_t>> met;
    /// Of each sum, how many additions the statement's blocks make to it, where it is a loop.
    std::unordered_map<Reg, std::size_t> within;
    bool repeats = false;
  };

  /// An addition of `term` to the register `sum`, in place.
  struct Addition {
    Reg sum;
    Ex term;
  };

  void find_sums(const Block& body);
  std::optional<Addition> added(const Stmt& statement) const;
  std::optional<Addition> plainly_added(const stmt::Assign& assign) const;
  bool restored(const stmt::Assign& assign, const std::unordered_map<Reg, Reg>& snapshots) const;
  /// Whether the additions after the `run`th definition of `sum` met in the walk may add plainly.
  bool bounded_run(Reg sum, std::size_t run) const;
  void settle(Block& block, std::unordered_map<Reg, std::size_t>& definitions,
              std::unordered_map<Reg, std::size_t>& additions, const RegSet& by_addition);
  void enter_arms(const stmt::If& branch, Entered& frame);
  void join_arms(Entered& frame);
  bool raises_overflow(const Stmt& statement, const Addition& addition);
  bool bounded(Reg reg) const;
  std::optional<std::int64_t> times_run(const Stmt& statement);
  const Exprs& exprs() const { return unit().exprs; }

  RangeTable& ranges_;
  std::unordered_map<Reg, Sum> sums_;
  std::unordered_map<Reg, Scratch> scratches_;
  /// How many times at most each block that the walk stands in runs for each run of the block
  /// around it.
  std::vector<std::optional<std::int64_t>> passes_;
  /// The statements that the walk stands in, each by the count of statements entered before it.
  std::vector<std::size_t> entered_;
  std::vector<Entered> frames_;
  std::size_t entries_ = 0;
};

}  // namespace sorvel::kernel::lower
