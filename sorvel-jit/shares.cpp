#include "sorvel-jit/shares.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ranges>

#include "platform/os/pool.h"

namespace sorvel_jit::engine {
namespace {

/// What a run's work takes, and what one thread takes on the clock: a run that another process
/// held up, or that met its pages for the first time, is slower than its work, so a quicker one is
/// believed at once, and a slower one weighs a quarter, and no more than one of twice the pace
/// known, so that a machine that has become slower moves the pace by a quarter a run.
void learn(double& known, double pace) {
  known = known == 0 || pace < known ? pace : (3 * known + std::min(pace, 2 * known)) / 4;
}

/// What runs over several threads take on the clock is their mean, not their best: where other
/// processes hold some of the cores, most such runs wait for a share that the scheduler has taken
/// off its core, and a few find every core free, so the quickest runs would keep a count of threads
/// that costs more than it saves. Each run weighs a quarter, and counts as no less than half and
/// no more than twice the pace known, so that one run held up for a slice does not move it far.
void average(double& known, double pace) {
  known = known == 0 ? pace : (3 * known + std::clamp(pace, known / 2, 2 * known)) / 4;
}

/// Moves `steady` to `pace` where they are far apart: `pace` more than half as long again, or less
/// than half as long.
void follow_far(double& steady, double pace) {
  if (steady == 0 || pace > 1.5 * steady || pace < steady / 2) steady = pace;
}

}  // namespace

Threads Threads::of_process() {
  return {platform::os::usable_cores(), platform::os::least_shared_work()};
}

std::size_t shares_for(std::uint64_t work, Threads threads) {
  std::uint64_t least = threads.least_work;
  // No work is a run that shares no loop, which must run whole.
  if (threads.count == 1 || work == 0 || work < least) return 1;
  if (least == 0) return threads.count;
  return static_cast<std::size_t>(std::min<std::uint64_t>(threads.count, work / least + 1));
}

Pace::Pace(bool passes_differ, std::uint64_t pass_cost, std::uint64_t repeated_pass_cost,
           std::uint64_t repeated_work, Threads threads)
    : passes_differ_(passes_differ),
      threads_(threads),
      repeated_per_operation_(pass_cost == 0 ? 0
                                             : static_cast<double>(repeated_pass_cost) /
                                                   static_cast<double>(pass_cost)),
      repeated_work_(repeated_work),
      most_shares_(repeated_pass_cost == 0 ? threads.count : pass_cost / repeated_pass_cost + 1),
      wall_per_operation_(threads.count + 1),
      runs_over_(threads.count + 1) {}

std::size_t Pace::shares(std::uint64_t work) const {
  // No work is a run that shares no loop.
  if (work == 0 || threads_.least_work == 0) return shares_for(work, threads_);
  if (nanoseconds_per_operation_ == 0) return counted_shares(work);
  double expected = steady_nanoseconds_per_operation_ * static_cast<double>(work);
  auto in_nanoseconds = [](std::chrono::nanoseconds span) {
    return std::chrono::duration<double, std::nano>(span).count();
  };
  double most = static_cast<double>(std::min(most_shares(work), threads_.count));
  auto shares = static_cast<std::size_t>(
      std::min(std::floor(expected / in_nanoseconds(least_share_time)) + 1, most));
  // Once a shared run has been timed, it is weighed against a few runs on one thread.
  bool shared_runs_timed = runs_timed_ > runs_over_[1];
  if (shares > 1 && shared_runs_timed && runs_over_[1] < runs_weighed &&
      expected < in_nanoseconds(weighed_alone_below)) {
    return 1;
  }
  bool alone_timed = runs_over_[1] >= runs_weighed;
  double alone = alone_timed ? wall_per_operation_[1] : nanoseconds_per_operation_;
  auto judged = [&](std::size_t count) { return runs_over_[count] >= runs_weighed; };
  // More threads are kept only where they are quicker, and over one thread by a margin.
  auto quicker = [&](std::size_t count, std::size_t than) {
    if (than == 1) return wall_per_operation_[count] * least_gain_kept < alone;
    return wall_per_operation_[count] < wall_per_operation_[than];
  };
  // From the count kept before the runs were last forgotten, or at first from the count that the
  // work asks for: up the doublings, each tried while it is quicker than the count before it, and
  // where the first is not, down the halves alike; and then the quickest of the counts so tried
  // weighed against one thread. So a retry wakes at most twice the threads that the runs were kept
  // on, each of which may wait a scheduler's slice for a core where other processes hold them.
  std::size_t asked = shares;
  shares = kept_ == 0 ? asked : std::min(kept_, asked);
  bool climbed = false;
  while (shares < asked && judged(shares)) {
    std::size_t twice = std::min(2 * shares, asked);
    if (!judged(twice)) return twice;
    if (!quicker(twice, shares)) break;
    shares = twice;
    climbed = true;
  }
  while (!climbed && shares > 1 && judged(shares)) {
    std::size_t half = (shares + 1) / 2;
    if (half == 1) break;
    if (!judged(half)) return half;
    if (wall_per_operation_[half] > wall_per_operation_[shares]) break;
    shares = half;
  }
  if (shares == 1 || !judged(shares)) return shares;
  // What the shares' own work took is what one thread would take only where the data stays in
  // the caches that it was written to: a step that folds on one thread what the other cores have
  // just written takes longer so than on one core alone. So a count that is not far quicker than
  // that expectation is weighed against runs on one thread.
  if (!alone_timed && wall_per_operation_[shares] * least_gain_unweighed > alone) return 1;
  return quicker(shares, 1) ? shares : 1;
}

void Pace::timed(const Run& run) {
  if (run.work == 0) return;
  auto nanoseconds = [](std::chrono::nanoseconds span) {
    return std::chrono::duration<double, std::nano>(span).count();
  };
  auto work = static_cast<double>(run.work);
  // Every block after the first repeats what each share repeats.
  auto extra_blocks = static_cast<double>(run.blocks - 1);
  double repeats = repeated_per_operation_ * extra_blocks +
                   static_cast<double>(repeated_work_) * extra_blocks / work;
  bool moved = run.shares != last_shares_;
  last_shares_ = run.shares;
  if (!moved || nanoseconds_per_operation_ == 0) {
    learn(nanoseconds_per_operation_, nanoseconds(run.busy) / (work * (1 + repeats)));
    follow_far(steady_nanoseconds_per_operation_, nanoseconds_per_operation_);
  }
  double wall = nanoseconds(run.wall) / work;
  // One thread's time is the one that shared runs are weighed against, and its first run after a
  // shared one finds the data in the caches of other cores. The first run over another count than
  // the run before finds it there too, and over more threads wakes those that the run before had
  // no share for, which can take longer than the run, so a count is judged by the runs after it.
  // The first runs of a kernel meet the pages that it writes for the first time, and judge no
  // count.
  bool warm = runs_ >= runs_weighed;
  if (!warm) ++runs_;
  if (run.shares == 1) {
    learn(wall_per_operation_[1], wall);
    ++runs_over_[1];
  } else if (!moved && warm) {
    average(wall_per_operation_[run.shares], wall);
    // A run that took longer on the clock than its shares' own work together, which is about what
    // one thread would take, waited for threads that other processes kept off their cores: it
    // judges its count at once, so that on a busy machine a kernel waits so once for each count it
    // tries, rather than over a few runs of each.
    std::uint32_t& runs_over = runs_over_[run.shares];
    runs_over = run.wall > run.busy && runs_over < runs_weighed ? runs_weighed : runs_over + 1;
  }
  if (++runs_timed_ == remembered_) {
    // A count that is kept again is tried again after twice as many runs, up to a limit, so that
    // a steady machine is seldom made to wake threads for a count that did not pay.
    remembered_ =
        run.shares == kept_ ? std::min(2 * remembered_, most_runs_remembered) : runs_remembered;
    kept_ = run.shares;
    // One thread's time is weighed again too: what the shares left in the caches of other cores
    // may have slowed the first run alone.
    runs_timed_ = 0;
    std::ranges::fill(runs_over_, 0);
    std::ranges::fill(wall_per_operation_ | std::views::drop(1), 0);
  }
}

bool Pace::run_alone(std::uint64_t work, base::FunctionRef<bool()> whole) {
  auto begun = std::chrono::steady_clock::now();
  bool completed = whole();
  std::chrono::nanoseconds taken = std::chrono::steady_clock::now() - begun;
  if (completed) timed({work, 1, 1, taken, taken});
  return completed;
}

bool Pace::run_shared(std::uint64_t work, std::size_t shares, std::size_t blocks, bool at_once,
                      base::FunctionRef<bool(std::size_t block)> block) {
  block_times_.assign(blocks, {});
  blocks_completed_.assign(blocks, false);
  auto take_block = [&](std::size_t index) {
    auto begun = std::chrono::steady_clock::now();
    platform::os::take_time_waited();
    blocks_completed_[index] = block(index);
    block_times_[index] =
        std::chrono::steady_clock::now() - begun - platform::os::take_time_waited();
  };
  auto begun = std::chrono::steady_clock::now();
  if (!at_once) {
    platform::os::run_parts(blocks, take_block);
  } else if (!platform::os::run_parts_at_once(blocks, take_block)) {
    return false;
  }
  std::chrono::nanoseconds wall = std::chrono::steady_clock::now() - begun;
  if (std::ranges::find(blocks_completed_, false) == blocks_completed_.end()) {
    timed({work, shares, blocks,
           std::accumulate(block_times_.begin(), block_times_.end(), std::chrono::nanoseconds{}),
           wall});
  }
  return true;
}

std::optional<ShareEnding> first_ending(std::span<const std::optional<ShareEnding>> endings) {
  std::optional<ShareEnding> first;
  for (const std::optional<ShareEnding>& ending : endings) {
    if (ending && (!first || ending->stage < first->stage)) first = ending;
  }
  return first;
}

}  // namespace sorvel_jit::engine
