// How a run of a kernel shares its loops out over threads, and which of the shares' endings is
// the run's.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/function_ref.h"

namespace sorvel_jit::engine {

/// The threads that work is shared out over, and the least work worth sharing, 0 where a test
/// asks for every run to be shared.
struct Threads {
  std::size_t count;
  std::uint64_t least_work;

  /// The process's pool.
  static Threads of_process();
};

/// How many shares a run of so many operations takes: 1 for none, or below the least work worth
/// sharing, and one more for each such amount above it, up to the threads that share work.
std::size_t shares_for(std::uint64_t work, Threads threads = Threads::of_process());

/// How many threads a kernel's runs share their loops out over, from how long its earlier runs
/// took. The operations of a run are counted as statements, which a module's optimiser folds and
/// vectorises by a factor that differs from unit to unit by more than twentyfold. Until a run has
/// been timed, or where a test asks for every run to be shared, it is `shares_for`. After that it
/// is one share for each `least_share_time` that a run of so many operations is expected to take
/// on one thread, so that a step too short to pay for waking the pool runs on one thread, and a
/// run over a box that has grown is shared out as far as its new size repays. Once runs over so
/// many threads have been timed, it tries half as many, rounded up, and half of those, for as long
/// as each takes no longer on the clock, on the mean of its runs, than the count before it, and
/// keeps the quickest count so tried, or one thread where that is no slower; once what the runs
/// took is forgotten, it tries again from the count it kept (see `runs_remembered`), and a run
/// that took longer than its shares' own work together judges its count at once. What one thread
/// takes is what the shares' own work took until runs on one thread have been timed, and a count
/// not far quicker than that is weighed against a few such runs: a step that folds on one thread
/// what the other cores have just written takes longer so than one core alone. So where other
/// processes hold some of the cores that the shares wait for, it settles on the count that finds
/// cores enough, and on quiet cores it keeps them all after a few runs over half as many. So that
/// a short run is weighed against one thread's, it is run a few times on one thread. A run over
/// another count than the run before finds its data in other cores' caches, so it does not move
/// what the work is expected to take, lest the count move again, nor, over more than one thread,
/// what runs over its count take; nor do the first runs of a kernel, which write its pages for the
/// first time, judge a count. Nor does the count asked for follow what each run's work took, only
/// a change of it by a half or more, as where the machine has become quieter or busier. The shares
/// never change what a run computes, only how long it takes. Every engine that shares runs through
/// `run_alone` and `run_shared`, which time the runs.
class Pace {
 public:
  /// A few times what it takes to hand the threads that are watching for work their shares, and to
  /// wait for the last share to end: one to three microseconds for two to eight threads.
  static constexpr std::chrono::nanoseconds least_share_time = std::chrono::microseconds{5};

  /// Where the passes of a shared loop differ in cost, as where a site runs a loop of its own
  /// until a condition holds, each thread's share is cut into so many smaller blocks that the
  /// threads take in turn, so that no thread idles while another works through the costliest
  /// rows.
  static constexpr std::size_t blocks_where_passes_differ = 16;

  /// After so many timed runs, what runs over several threads took is forgotten, so that a count
  /// of threads that did not pay while the machine was busy is tried again: first from the count
  /// kept, and then twice as many and half as many as it, each while it is quicker. Where the same
  /// count is kept again, it is tried again after twice as many runs, up to the most.
  static constexpr std::uint32_t runs_remembered = 1024;
  static constexpr std::uint32_t most_runs_remembered = 16 * runs_remembered;

  /// A run expected to take less than this on one thread, whose shares may cost more than they
  /// save, is also run on one thread, to weigh its shared runs against, after the first shared
  /// run and each time what the runs took is forgotten.
  static constexpr std::chrono::nanoseconds weighed_alone_below = 20 * least_share_time;
  /// It is run alone so many times, and over a count of threads so many times before that count
  /// may be judged slower than one thread, and the quickest runs alone are believed: the first run
  /// alone after shared ones finds the data in the caches of other cores.
  static constexpr std::uint32_t runs_weighed = 3;
  /// A count of threads whose runs are at least so many times as quick as its shares' own work
  /// expects of one thread is kept without runs on one thread to weigh it against; a slower one is
  /// weighed against a few, each time what the runs took is forgotten.
  static constexpr double least_gain_unweighed = 2;
  /// A count of threads is kept over one thread only where its runs are so many times as quick:
  /// its threads cost more than its runs show, as they watch for the next run and as the data
  /// moves between the cores' caches, and a run on one core alone keeps its core's clock high.
  static constexpr double least_gain_kept = 1.1;

  /// Where the passes of a shared loop differ in cost, each thread's share is cut into smaller
  /// blocks only while what they repeat of a fixed work together comes to at most this share of a
  /// run's work, as a table of a coordinate's values that each block fills again.
  static constexpr double most_repeated_share = 1.0 / 16;

  /// For a kernel whose shared loops take `pass_cost` statements a pass, whose other loops, which
  /// every share repeats, `repeated_pass_cost`, and whose other loops of constant bounds, which
  /// every block repeats whatever the run's size, `repeated_work` (see `SharedLoops`).
  Pace(bool passes_differ, std::uint64_t pass_cost, std::uint64_t repeated_pass_cost,
       std::uint64_t repeated_work, Threads threads = Threads::of_process());

  /// The threads that a run of `work` operations is shared out over.
  std::size_t shares(std::uint64_t work) const;

  /// The threads that its counts alone share a run of `work` operations out over, as before any
  /// run has been timed.
  std::size_t counted_shares(std::uint64_t work) const {
    return std::min(shares_for(work, threads_), most_shares(work));
  }

  /// The blocks that a run of `work` operations shared out over `shares` threads cuts its shared
  /// loops into. Each block repeats what each share repeats, so a run that repeats work for each
  /// pass keeps to one block a thread, and one that repeats a fixed work cuts smaller blocks only
  /// where their repeats are a small share of the run's work.
  std::size_t blocks(std::size_t shares, std::uint64_t work) const {
    std::size_t smaller = shares * blocks_where_passes_differ;
    bool repeats_little = static_cast<double>(smaller) * static_cast<double>(repeated_work_) <=
                          most_repeated_share * static_cast<double>(work);
    bool cut = shares > 1 && passes_differ_ && repeated_per_operation_ == 0 && repeats_little;
    return cut ? smaller : shares;
  }

  /// What a completed run of `work` operations took: shared out over `shares` threads and cut into
  /// `blocks` blocks, each of which repeated what every share repeats, whose own work took `busy`
  /// between them, not counting their waits for each other, and which took `wall` on the clock.
  struct Run {
    std::uint64_t work;
    std::size_t shares;
    std::size_t blocks;
    std::chrono::nanoseconds busy;
    std::chrono::nanoseconds wall;
  };
  /// Learns from a completed run.
  void timed(const Run& run);

  /// Runs `whole` on the calling thread, and learns from it where it answers that it completed.
  bool run_alone(std::uint64_t work, base::FunctionRef<bool()> whole);

  /// Runs `block(0)` to `block(blocks − 1)` of a run shared out over `shares` threads through the
  /// process's pool, each on a thread of its own and all at once where they wait for each other,
  /// and learns from the run where every block answers that it completed. False, having run
  /// none, where they are to run at once and the pool cannot.
  bool run_shared(std::uint64_t work, std::size_t shares, std::size_t blocks, bool at_once,
                  base::FunctionRef<bool(std::size_t block)> block);

 private:
  bool passes_differ_;
  Threads threads_;
  /// What each share repeats, for each operation of the shared loops.
  double repeated_per_operation_;
  /// What every block repeats whatever the run's size.
  std::uint64_t repeated_work_;
  /// Each thread adds no more repeated work for each pass than it takes of the shared work.
  std::size_t most_shares_;
  /// Nor more of the repeated fixed work than it takes of the run's `work`.
  std::size_t most_shares(std::uint64_t work) const {
    if (repeated_work_ == 0) return most_shares_;
    return std::min<std::uint64_t>(most_shares_, work / repeated_work_ + 1);
  }
  double nanoseconds_per_operation_ = 0;  ///< On one thread; zero until a run has been timed.
  /// What the count of threads that a run asks for is worked out from: what an operation takes,
  /// moved only where that has become more than half as long again, or less than half as long.
  /// On cores that other processes hold, the shares' own work wanders by a third from run to run,
  /// and a count that followed it moved by several threads each time, so that every run was over
  /// another count than the run before, which judges no count, and none was ever kept.
  double steady_nanoseconds_per_operation_ = 0;
  /// By count of shares, the clock's nanoseconds for each operation of runs over so many threads,
  /// zero where none is remembered; the first is of runs on one thread.
  std::vector<double> wall_per_operation_;
  std::uint32_t runs_timed_ = 0;  ///< Since the shared runs' times were last forgotten.
  std::uint32_t remembered_ = runs_remembered;  ///< Runs timed until they are forgotten again.
  /// The count of the last run timed before they were forgotten, from which the next tries go up
  /// or down; none before.
  std::size_t kept_ = 0;
  std::uint32_t runs_ = 0;       ///< Of all, up to `runs_weighed`.
  std::size_t last_shares_ = 0;  ///< Of the last timed run.
  /// By count of shares, the runs timed since then; the first is of runs on one thread.
  std::vector<std::uint32_t> runs_over_;
  /// By block of the last shared run, its own work and whether it completed; kept, so that a warm
  /// run allocates nothing.
  std::vector<std::chrono::nanoseconds> block_times_;
  std::vector<char> blocks_completed_;  ///< Not of `bool`, whose elements share bytes.
};

/// How one share of a run ended, where it did not complete.
struct ShareEnding {
  std::int32_t code;    ///< A failure's, or the engine's code for a false guard.
  std::uint64_t stage;  ///< How far through the shared loops it had gone; see each engine.
};

/// The ending that the run would have met on one thread, of those of its shares in order: the one
/// at the least stage, and of those the first. None when every share completed.
std::optional<ShareEnding> first_ending(std::span<const std::optional<ShareEnding>> endings);

}  // namespace sorvel_jit::engine
