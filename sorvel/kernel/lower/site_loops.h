// What the statements of a unit's body read, write and may fail, as the fusions of its site loops
// ask, and the rewrites of a block that those fusions share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/index_ranges.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// A loop that stores planes at its own site.
struct Producer {
  Ex site;
  Ex count;
  Block* body;
};

std::optional<Producer> producer_of(Builder& build, Stmt& statement);

/// The answers to those questions over one unit. They rest on the registers that hold one value
/// wherever they are visible, which each rewrite of a block here learns again.
class SiteLoops : public Builder {
 public:
  explicit SiteLoops(Unit& unit);

  const Exprs& exprs() const { return unit().exprs; }

  /// The single `Let` of each register that nothing else defines or changes, and whose value
  /// reads no register that changes: such a register holds its value wherever it is visible.
  void learn_definitions();

  Ex resolved(Ex expression) const;

  bool mentions(Ex expression, const RegSet& planes) const;

  bool mentions(const Stmt& statement, const RegSet& planes) const;

  /// Whether every read of the planes is a `Load` at `index`.
  bool read_only_at(Ex expression, const RegSet& planes, Ex index) const;

  /// Whether two expressions hold one value: the same expression through the registers that hold
  /// one value wherever they are visible, or the same constant.
  bool same_value(Ex one, Ex other) const;

  /// What the registers that a box loop's body defines once, at its top, hold at each site.
  struct SiteValues {
    const stmt::MapBox& box;
    std::unordered_map<Reg, Ex> lets;
  };

  SiteValues site_values(const stmt::MapBox& box) const;

  /// The registers that a loop's body defines once, by a `Let` at its top, with what they hold,
  /// and how many statements write each register that the body writes.
  struct Lets {
    std::unordered_map<Reg, Ex> values;
    std::unordered_map<Reg, int> writes;
  };

  static Lets lets_of(const Block& body);

  /// An expression through the registers that hold one value at each pass.
  Ex through(Ex expression, const Lets& lets) const { return through(expression, lets.values); }
  Ex through(Ex expression, const std::unordered_map<Reg, Ex>& values) const;

  /// Whether an expression reads only registers that hold one value at each pass, so that it
  /// gives the same wherever it stands after their definitions.
  bool steady(Ex expression, const Lets& lets) const;

  /// The positions from `start` on of a span of `extent`, both constants.
  std::optional<Range> counted(Ex start, Ex extent) const;

  /// An expression through the registers that hold one value at each site.
  Ex at_site(Ex expression, const SiteValues& values) const;

  /// Whether `index` is the row-major position, from 0, of the site of a box loop, as a read of a
  /// field over the loop's own box at the loop's coordinates works it out.
  bool at_own_site(Ex index, const SiteValues& values);

  /// Whether `offset` is a coordinate of the axis less the axis's first coordinate.
  bool offset_on(Ex offset, const stmt::MapBox::LoopAxis& axis, const SiteValues& values);

  /// Has a box loop read the samples of `planes` that it reads at its own site by its position, so
  /// that each such read is one at its site.
  void read_by_position(Stmt& reader, const RegSet& planes);

  /// Whether a statement can end the run with a failure of the document. An `Alloc` that fails
  /// meets a limit of the machine instead, which is reported whatever the document does, and a
  /// check or a checked operation taken as proven never fails.
  bool can_fail(const Stmt& statement) const;

  /// Takes these checks and checked operations as ones that never fail.
  void take_as_proven(Unfailing proven) { proven_ = std::move(proven); }

  /// Whether a loop can fail at some of its sites and not at others, as far as can be told before
  /// its rows are split. A check whose condition is the same at every site holds at all of them or
  /// at none, and moves out of the loop. The split takes most site reads out as well: those at
  /// the loop's variable plus a constant.
  bool fails_by_site(const Stmt& loop) const;

  bool loads(Ex expression) const;

  bool can_fail(const Block& block) const;

  /// The registers that a statement reads or writes, at any depth.
  RegSet registers(const Stmt& statement) const;

  static RegSet defined(const Stmt& statement);

  /// Whether two sets of registers meet.
  static bool meet(const RegSet& some, const RegSet& others);

  /// A statement that may stand before the producer instead: it only defines registers, checks
  /// or allocates.
  static bool movable(const Stmt& statement);

  /// Planes by the expressions that name them.
  using Planes = std::unordered_set<Ex>;

  /// The planes that `plane` may name: both of a `Sel`, and each through the registers that are
  /// other names of it.
  void named_planes(Ex plane, Planes& named) const;

  /// The planes that a loop's body stores or copies into, by any of their names.
  Planes stores_of(const Stmt& loop) const;

  /// The planes that a statement stores or copies into, itself or at any depth inside it, by any
  /// of their names.
  Planes stored_within(const Stmt& statement) const;

  /// Whether the statement at `at` is a check that one before it in the block has made already,
  /// as each selection or reduction of one field checks that it has sites: it fails nowhere that
  /// the first does not fail first.
  static bool checked_before(const Block& block, std::size_t at);

  /// Whether a statement names one of the planes, by any of its names.
  bool touches(const Stmt& statement, const Planes& planes) const;

  /// The planes that the statements of `block` before `at` allocate.
  static RegSet allocated_before(const Block& block, std::size_t at);

  /// The planes that a loop's body stores at `site`, each once and as its last work, with the
  /// value stored. Only planes allocated in `allocated` count.
  std::optional<std::unordered_map<Reg, Ex>> stored(const Block& body, Ex site,
                                                    const RegSet& allocated) const;

  bool stores_at_site(const Stmt& statement, Ex site, const RegSet& planes) const;

  /// Where the statements that took the consumer's work stand after `reassemble`.
  struct Fused {
    std::size_t start;
    std::size_t end;
  };

  /// The statements `first` to `last` of `block`, and the `consumer` after them that they took
  /// the work of, in the order that the fused block gives them.
  struct FusedRange {
    std::size_t first;
    std::size_t last;
    std::size_t consumer;
  };

  /// Puts `block` together again after a fusion: the statements before the range but the making
  /// of `planes`, then those between the range and its consumer, then what `place` gives for the
  /// range, then those after the consumer but the freeing of `planes`. The consumer is gone.
  Fused reassemble(Block& block, FusedRange range, const RegSet& planes,
                   base::FunctionRef<void(Block&)> place);

  static void insert_before_frees(Block& body, Block work);

  /// Holds the planes that the loop at `producer` stores, and that are no longer made whole, to
  /// the size that the evaluator's field of them is held to: without that, a walk of more sites
  /// than memory holds would run to its end where the evaluator refuses at once. Each `Alloc` of
  /// them in the block is preceded by a check of its count; the answer is how many were placed.
  /// The room is what the system has free as the kernel is built.
  std::size_t size_checks(Block& block, std::size_t producer, const RegSet& planes);

  /// Whether any of the planes is a part of the unit's answer, which must be made.
  bool answers_any(const RegSet& planes) const;

 private:
  static std::vector<Ex> answer_planes(const Val& answer);

  /// The registers that may hold another value at each site of a loop: what its statements other
  /// than definitions write, and each definition that loads or reads one of those.
  RegSet varying(const Stmt& loop) const;

  /// The bytes of one sample of a plane register.
  std::int64_t sample_bytes(Reg plane) const;

  std::vector<Reg> answered_;
  std::unordered_map<Reg, Ex> definitions_;
  Unfailing proven_;
};

}  // namespace sorvel::kernel::lower
