#include "sorvel/kernel/lower/prepare.h"

#include <optional>

#include "sorvel/kernel/lower/axis_tables.h"
#include "sorvel/kernel/lower/carried_keys.h"
#include "sorvel/kernel/lower/closed_folds.h"
#include "sorvel/kernel/lower/exact_folds.h"
#include "sorvel/kernel/lower/flag_failures.h"
#include "sorvel/kernel/lower/fold_constants.h"
#include "sorvel/kernel/lower/fold_once.h"
#include "sorvel/kernel/lower/fold_readers.h"
#include "sorvel/kernel/lower/fuse_rows.h"
#include "sorvel/kernel/lower/fuse_sites.h"
#include "sorvel/kernel/lower/gather_folds.h"
#include "sorvel/kernel/lower/in_place.h"
#include "sorvel/kernel/lower/index_ranges.h"
#include "sorvel/kernel/lower/jam_sites.h"
#include "sorvel/kernel/lower/join_loops.h"
#include "sorvel/kernel/lower/joined_folds.h"
#include "sorvel/kernel/lower/kept_ranges.h"
#include "sorvel/kernel/lower/make_serial.h"
#include "sorvel/kernel/lower/next_passes.h"
#include "sorvel/kernel/lower/one_share_stores.h"
#include "sorvel/kernel/lower/plain_extremes.h"
#include "sorvel/kernel/lower/prove_rings.h"
#include "sorvel/kernel/lower/reduced_samples.h"
#include "sorvel/kernel/lower/repeated_values.h"
#include "sorvel/kernel/lower/scan_readers.h"
#include "sorvel/kernel/lower/settled_folds.h"
#include "sorvel/kernel/lower/sink_arms.h"
#include "sorvel/kernel/lower/split_ranges.h"
#include "sorvel/kernel/lower/split_rows.h"
#include "sorvel/kernel/lower/sums_in_place.h"
#include "sorvel/kernel/lower/tile_sums.h"
#include "sorvel/kernel/lower/truth_planes.h"
#include "sorvel/kernel/lower/unread_planes.h"
#include "sorvel/kernel/lower/unroll.h"
#include "sorvel/kernel/lower/unswitch.h"
#include "sorvel/kernel/lower/view_copies.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

using spec::Target;

/// The passes that a target asks for, each with its choice where it has one.
struct Passes {
  bool reads_truths = false;  ///< It reads a port's Bool plane as a byte a site, in place.
  /// Its Ints have the 64 bits that the closed forms of folds take them to have.
  bool closes_folds = false;
  bool view_copies = false;  ///< Its planes are addresses.
  std::optional<Reductions> fuse_sites;
  /// It runs one site at a time, so that a branch outside a loop is taken once for all its sites.
  bool make_serial = false;
  std::optional<Failures> split_rows;
  /// Only where Int operations wrap, as the signed operators of the C text do not.
  Positions positions = Positions::AsWritten;
  bool write_in_place = false;  ///< It releases each scratch plane by itself.
  bool shares_loops = false;    ///< It shares a run's loops out over threads.
  /// Its plain comparison of two Reals is one instruction, which its compiler may put in vector
  /// lanes.
  bool plain_extremes = false;
  /// Its compiler runs neighbouring sites of a loop side by side where the loop inside keeps one
  /// trip count.
  Splits split_ranges = Splits::Apart;
  /// Its compiler runs neighbouring sites side by side only where they share a loop's trip count,
  /// so those whose loops start or end with the site are taken in blocks.
  bool jams_sites = false;
  /// It runs each statement as it stands, so that what a body works out twice is worked out twice.
  bool defines_once = false;
  /// The carrier of its Ints, whose range an Int sample that nothing bounds takes.
  IntCarrier ints = IntCarrier::SixtyFourBit;
  /// Its host can give a written field the planes that it was given as its buffers.
  bool updates_in_place = false;
  /// Its host tells whether a plane as read lies in its span (`PortPart::Bounded`).
  bool tests_planes = false;
  /// Its host takes from the unit whether a plane that a step wrote lies in its span, so a plane
  /// whose steps may leave the span takes one all the same.
  Growth growth = Growth::Refused;
  Floors floors = Floors::AsDecided;
  /// Its compiler runs neighbouring sites side by side only in a loop with no exit inside.
  bool flags_failures = false;
};

Passes passes_of(Target target) {
  switch (target) {
    case Target::Bytecode:
      return {.reads_truths = true,
              .closes_folds = true,
              .view_copies = true,
              .fuse_sites = Reductions::Fused,
              .make_serial = true,
              .split_rows = Failures::Checked,
              .positions = Positions::FromRowBase,
              .write_in_place = true,
              .shares_loops = true,
              .defines_once = true,
              .tests_planes = true};
    case Target::Wasm:
      return {.reads_truths = true,
              .closes_folds = true,
              .view_copies = true,
              .fuse_sites = Reductions::Tiled,
              .make_serial = true,
              .split_rows = Failures::Gathered,
              .positions = Positions::FromRowBase,
              .write_in_place = true,
              .shares_loops = true,
              .plain_extremes = true,
              .split_ranges = Splits::Saving,
              .jams_sites = true,
              .updates_in_place = true,
              .tests_planes = true,
              .growth = Growth::Followed,
              .floors = Floors::Shifted,
              .flags_failures = true};
    case Target::C:
      return {.reads_truths = true,
              .closes_folds = true,
              .fuse_sites = Reductions::Fused,
              .make_serial = true,
              .split_rows = Failures::Checked};
    case Target::Wgsl: return {.ints = IntCarrier::Unstated};
    case Target::Evaluator: break;
  }
  base::unreachable("the evaluator runs no kernel");
}

/// Runs the passes over one unit, and shows it to the watch after each.
class Run {
 public:
  Run(Unit& unit, PassWatch watch) : unit_(unit), watch_(watch) {}

  void pass(std::string_view name, base::FunctionRef<void()> pass) {
    pass();
    watch_(name, unit_);
  }

  Result<> checked(std::string_view name, base::FunctionRef<Result<>()> pass) {
    TRY(pass());
    watch_(name, unit_);
    return {};
  }

 private:
  Unit& unit_;
  PassWatch watch_;
};

}  // namespace

Result<> prepare(Unit& unit, Target target) {
  return prepare(unit, target, [](std::string_view, const Unit&) {});
}

Result<> prepare(Unit& unit, Target target, PassWatch watch) {
  Passes passes = passes_of(target);
  Run run(unit, watch);
  TRY(check_depth(unit));
  run.pass("drop_unread_planes", [&] { drop_unread_planes(unit); });
  if (passes.closes_folds) run.pass("close_folds", [&] { close_folds(unit); });
  if (passes.reads_truths) run.pass("read_truths", [&] { read_truths_in_place(unit); });
  if (passes.fuse_sites) run.pass("fuse_fold_readers", [&] { fuse_fold_readers(unit); });
  run.pass("settle_folds", [&] { settle_folds(unit); });
  if (passes.fuse_sites) run.pass("carry_to_next_pass", [&] { carry_to_next_pass(unit); });
  if (passes.view_copies) run.pass("view_copies", [&] { view_copies(unit); });
  if (passes.make_serial) {
    // A loop that only one arm of a uniform branch reads moves into that arm, where it may fuse.
    run.pass("unswitch_early", [&] { unswitch(unit, Unswitched::AllButProducers); });
    run.pass("sink_into_arms", [&] { sink_into_arms(unit); });
  }
  if (passes.fuse_sites) {
    run.pass("reduce_samples_in_place", [&] { reduce_samples_in_place(unit); });
    run.pass("gather_folds", [&] { gather_folds(unit, *passes.fuse_sites); });
    run.pass("fuse_sites", [&] { fuse_sites(unit, *passes.fuse_sites); });
    run.pass("unroll_loops", [&] { unroll_loops(unit); });
    run.pass("fold_constants", [&] { fold_constants(unit); });
  }
  if (passes.make_serial) {
    RowLoops rows = passes.jams_sites ? RowLoops::KeptApart : RowLoops::Joined;
    run.pass("fuse_rows", [&] { fuse_rows(unit, rows); });
    Places places = passes.plain_extremes ? Places::Apart : Places::Joined;
    run.pass("join_loops", [&] { join_loops(unit, places); });
    if (passes.updates_in_place) run.pass("update_in_place", [&] { update_in_place(unit); });
    run.pass("unswitch", [&] { unswitch(unit, Unswitched::All); });
    run.pass("split_ranges", [&] { split_ranges(unit, passes.split_ranges); });
    run.pass("tabulate_axes", [&] { tabulate_axes(unit); });
    // Each copy that unswitching made takes its condition as known, so that the checks that the
    // condition guarded there may now move to the corners of its loop.
    TRY(run.checked("prove_rings", [&] { return prove_rings(unit, GuardedReads::Versioned); }));
  }
  if (passes.make_serial) {
    OuterAxes axes = passes.shares_loops ? OuterAxes::Paired : OuterAxes::AsWritten;
    TRY(run.checked("make_serial", [&] { return make_serial(unit, axes); }));
  }
  if (passes.make_serial) run.pass("add_sums_in_place", [&] { add_sums_in_place(unit); });
  if (passes.make_serial) run.pass("join_folds_to_maps", [&] { join_folds_to_maps(unit); });
  if (passes.tests_planes)
    run.pass("keep_state_ranges", [&] { keep_state_ranges(unit, passes.growth); });
  if (passes.split_rows) {
    run.pass("split_rows", [&] { split_rows(unit, *passes.split_rows, passes.positions); });
    run.pass("split_rows_at_bounds", [&] { split_rows_at_bounds(unit); });
  }
  if (passes.jams_sites) run.pass("jam_sites", [&] { jam_sites(unit); });
  run.pass("index_ranges", [&] { index_ranges(unit, passes.ints, passes.floors); });
  if (passes.tests_planes) run.pass("drop_idle_copies", [&] { drop_idle_copies(unit); });
  if (passes.make_serial) run.pass("carry_keys", [&] { carry_keys(unit); });
  if (passes.shares_loops)
    run.pass("walk_scans_with_readers", [&] {
      walk_scans_with_readers(unit, passes.jams_sites ? Lanes::Vectors : Lanes::None);
    });
  if (passes.shares_loops) run.pass("join_exact_folds", [&] { join_exact_folds(unit); });
  // The middle of a row, free of clamps, then reads the same samples for each update of a batch
  // whose site loops were joined.
  if (passes.defines_once) run.pass("define_once", [&] { define_once(unit); });
  if (passes.write_in_place) run.pass("write_in_place", [&] { write_in_place(unit); });
  if (passes.shares_loops) {
    run.pass("store_in_one_share", [&] { store_in_one_share(unit); });
    run.pass("fold_once", [&] { fold_once(unit); });
  }
  if (passes.plain_extremes) run.pass("plain_extremes", [&] { plain_extremes(unit); });
  if (passes.fuse_sites == Reductions::Tiled) {
    run.pass("add_tiles_where_made", [&] { add_tiles_where_made(unit); });
  }
  if (passes.growth == Growth::Followed) {
    run.pass("tell_written_spans", [&] { tell_written_spans(unit); });
  }
  if (passes.flags_failures) run.pass("flag_failures", [&] { flag_failures(unit); });
  return {};
}

}  // namespace sorvel::kernel::lower
