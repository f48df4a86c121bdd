// Spells the map forms as ordinary loops, for the back ends that run one site at a time.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "sorvel/kernel/lower/builders.h"

namespace sorvel::kernel::lower {

/// How the loops of a box of three axes or more that no loop holds walk its first two axes.
enum class OuterAxes : std::uint8_t {
  AsWritten,  ///< A loop for each.
  /// For a back end that shares a run's loops out over threads: where the first axis has fewer
  /// than `least_share_blocks` coordinates, by the box's constants or, where they are known only
  /// as the unit runs, by an `If` on its extents that chooses between the two nests, one loop over
  /// the pairs of their coordinates, in site order, which a run shares out in place of the first
  /// axis. Each pass works out its two coordinates by a division by the second axis's extent.
  Paired,
};

/// Replaces every map form of the unit's body, at any depth, by `For` loops. Bodies are moved.
///
/// A `MapBox` becomes a `Let` of its site counter and one `axis_loop` for each axis, the first
/// outermost, or for the first two the one loop that `axes` may ask for. Each loop's body binds
/// the axis's coordinate before anything else reads it; the innermost ends by raising the counter.
/// It refuses a unit that `check_depth` refuses, before or after the change.
Result<> make_serial(Unit& unit, OuterAxes axes = OuterAxes::AsWritten);

/// What `make_serial` makes of one statement, leaving its blocks as they are: for a pass that
/// spells a loop serially itself.
Block serial_form(Unit& unit, Stmt statement);

/// The statements by which a reduction takes in its `value` at the site of its `variable`.
Block take_site(Unit& unit, const stmt::MapReduce& map);
Block take_site(Unit& unit, const stmt::MapArg& map);

/// The registers of a unit that one checked `Ring` defines as `left − right` and nothing else
/// writes. An extent from a start to a bound is one, and that bound is then the axis's end.
class Differences {
 public:
  Differences() = default;
  explicit Differences(const Unit& unit);

  /// Whether the axis's extent is the distance from its start to a bound, which is then its end.
  bool ends_at_a_bound(const Unit& unit, const Axis& axis) const;

 private:
  std::unordered_map<Reg, std::pair<Ex, Ex>> differences_;  ///< By register: left and right.
};

/// A loop that sets an axis's `variable` to each of its coordinates in turn and runs a body there.
struct AxisLoop {
  stmt::For loop;
  Ex skipped;  ///< How many of the axis's sites come before the pass's own, for its body to read.
};

/// The loop over `axis` around `body`. It runs below `start + extent` where that end is provably an
/// Int, by its constants or by `ends`, and otherwise counts the axis's sites from 0 and places each
/// from the start, so that no bound, step or position leaves the Int range where the axis ends at
/// the greatest Int.
AxisLoop axis_loop(Builder& builder, const Differences& ends, const stmt::MapBox::LoopAxis& axis,
                   Block body);

/// Whether the value of a `MapArg` at the current site replaces the best one so far.
Ex arg_better(Builder& builder, const stmt::MapArg& map);

}  // namespace sorvel::kernel::lower
