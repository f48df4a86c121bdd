// Which loops of a unit's run may be shared out over threads, each thread running a contiguous
// block of the loop's passes, with the values and the first failure of one thread.
//
// A shared loop may also fill a part of a scratch plane that the body allocates, one plane that
// every thread sees, for the statements after it to read whole, once every share has ended the
// loop: so a derived field that an update reads at other sites is computed once, in parts.
//
// A shared loop stands in the unit's body itself, or in an arm of an `If` there, which every
// thread takes alike. Every thread runs the whole body but for the passes of a shared loop that are
// not its own, so the statements between the loops run on each, over scratch planes and run words
// of its own. That keeps the values only where a shared loop
// writes nothing that another thread reads: it stores only to the written fields' buffers and to
// scratch planes of its own passes, and carries no register from one pass to the next but one
// that each pass sets afresh before it reads it, as the site of a box's outermost loop, or one
// that it only raises, as the middle of a row raises its flag in place of the checks that it lets
// go: each share then raises a flag of its own, and runs its own passes again where it is raised,
// so the first failure is still that of the first share that fails. A register that it raises only
// to tell the host whether what it stored to a plane lies in a span (`PortPart::Spanned`) tells of
// each share's own stores, and the host joins what the shares told. Nothing
// outside a shared loop writes those buffers, and nothing reads them but the statements before
// the loop that writes a field in place, for which it waits. The planes of a field that
// the unit answers count as such buffers: each thread makes its own allocation of one, which an
// engine must give the same plane on every thread. A loop that folds its passes into a register,
// as a sum over a field's sites does, is not shared, so such a reduction keeps its order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// Where a shared loop or plane stands: its position in the unit's body, or, for one in an arm of
/// an `If` there, the position of the `If`, its arm (0 for `then`) and the place within that arm.
using LoopPlace = std::vector<std::size_t>;

struct SharedLoops {
  /// The places of its shared `For` statements, in order.
  std::vector<LoopPlace> statements;
  /// For each shared loop, the passes that each of its shares may take a multiple of, counted from
  /// its first pass: the largest power of two up to `largest_share_block` that divides a length of
  /// constants into `least_share_blocks` blocks or more, and 1 where the length is known only as
  /// the unit runs. A compiler that takes its shares in such blocks sees the length of each as a
  /// multiple of what it unrolls or vectorises the loop by, and leaves no remainder of the passes
  /// to run apart. After a fold in parts walked in strips, a loop of constant bounds takes blocks
  /// of the sites of one part instead, the last of which may be shorter.
  std::vector<std::uint64_t> share_blocks;
  /// For each shared loop, whether every share must have ended it before any goes on past it: it
  /// fills its share's part of a scratch plane that the statements after it read whole, as a
  /// derived field that an update reads at other sites than its own. Where the next statement is a
  /// shared loop that fills a part of a plane too, as the next clause of the field, and reads none
  /// of what this one fills, that loop's wait serves both.
  std::vector<bool> waits;
  /// For each shared loop, whether every share must have run the statements before it before any
  /// takes a pass of it: it writes a field in place that a statement before it reads whole, as a
  /// count of the field's sites before the field's update, which every share runs in full.
  std::vector<bool> waits_before;
  /// The places, in order, of the `Alloc` statements of the answer's planes and of the planes that
  /// shared loops fill, which every thread must see as one plane, where any loop is shared. Those
  /// of the answer stand in the unit's body; one that a shared loop fills may stand in an arm of an
  /// `If`, which every thread takes alike, and so allocates its shared planes in the same order.
  std::vector<LoopPlace> shared_planes;
  /// The statements that one site of the costliest takes, as a measure of a run's work: each loop
  /// inside a site counted as if it made some dozens of passes.
  std::uint64_t pass_cost = 0;
  /// The statements that one pass of the loops outside those shared takes, which every share
  /// repeats in full, as a loop over the box of a field that a shared loop reads: each counted as
  /// `pass_cost` counts a shared loop's. Sharing a run out over more threads than the shared work
  /// is times this adds more work to each than it takes away. A loop of constant bounds counts in
  /// `repeated_work` instead.
  std::uint64_t repeated_pass_cost = 0;
  /// The statements that the loops outside those shared whose bounds are constants take, counted
  /// whole as `fixed_work` counts them, which every share repeats whatever the run's size, as the
  /// table of what a site computes from one coordinate alone.
  std::uint64_t repeated_work = 0;
  /// The statements that a run of the shared loops takes, where each loop in them has bounds of
  /// constants; none where some loop's bounds are known only as the unit runs.
  std::optional<std::uint64_t> fixed_work;
  /// Whether the passes of some shared loop may differ much in cost: a site that runs a loop of its
  /// own until a condition holds, or over bounds that the site gives, takes as long as that loop
  /// runs. Contiguous blocks of such a loop, one for each thread, leave the threads of the cheap
  /// rows idle while another works through the costly ones.
  bool passes_differ = false;
  /// The position in the body of the `If` that ends a run whose guard is false, where no statement
  /// before it loops or takes a scratch plane, as where the guard reads single values and a site
  /// or two: one thread may then test the guard alone, and share nothing out where it is false,
  /// rather than have every share find it false. None where the body tests no guard so.
  std::optional<std::size_t> guard_test;

  /// Whether some shared loop waits for the others' shares, so that the shares of a run must all
  /// run at once, each on a thread of its own, and never in smaller blocks than the threads.
  bool any_waits() const {
    return std::ranges::find(waits, true) != waits.end() ||
           std::ranges::find(waits_before, true) != waits_before.end();
  }

  /// Whether every share repeats some loop outside those shared.
  bool repeats() const { return repeated_pass_cost > 0 || repeated_work > 0; }
};

/// The most passes that `SharedLoops::share_blocks` groups: as many as the widest vector holds
/// lanes of a loop's samples.
inline constexpr std::uint64_t largest_share_block = 8;
/// The fewest blocks that a loop is shared in, as many as the pool may hold threads: so a thread
/// takes at most one block more than another, and a loop of a few costly sites keeps them apart.
inline constexpr std::uint64_t least_share_blocks = 256;

/// The strips of a tile's length that each part of a fold walked in strips takes, all but the
/// last alike, where the fold walks `strips` of them: one, or as many as keep the parts within
/// `least_share_blocks`. A shared loop over the same sites after such a fold takes its shares in
/// blocks of as many sites (`SharedLoops::share_blocks`), so that share k of either cuts at the
/// same sites, and each thread writes the sites that it has just read.
constexpr std::int64_t strips_of_each_part(std::int64_t strips) {
  return strips < 1 ? 1 : (strips - 1) / static_cast<std::int64_t>(least_share_blocks) + 1;
}

/// The unit must be in the serial form that `make_serial` gives. A loop that would fill a plane,
/// and so make every share wait for the others at its end, where its bounds are constants and it
/// takes fewer statements than `least_waited_work`, is not shared: every share runs it whole.
SharedLoops shared_loops(const Unit& unit, std::uint64_t least_waited_work = 0);

/// The plane registers that name a written field's buffers, or a plane of the answer, which only a
/// shared loop may store to.
RegSet written_buffers(const Unit& unit);

/// The registers that the loop's body sets before anything else, so that no pass reads what the
/// one before it left there.
RegSet set_afresh(const Unit& unit, const stmt::For& loop);

/// The shared loop at `place` in `body`.
const stmt::For& shared_loop(const Block& body, const LoopPlace& place);
/// The `Alloc` of a shared plane at `place` in `body`.
const stmt::Alloc& shared_plane(const Block& body, const LoopPlace& place);

/// The first pass of share `share` of `shares` of a loop from `lower` while below `upper`. Share
/// `shares` starts where the loop ends, so share k runs from its start to that of share k + 1, and
/// the shares follow each other in order and cover the loop.
std::int64_t share_start(std::int64_t lower, std::int64_t upper, std::uint64_t share,
                         std::uint64_t shares);

}  // namespace sorvel::kernel::lower
