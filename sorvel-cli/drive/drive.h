// The run driver: it advances a document's schedule against the wall clock, steps each batch on its
// engine, and tells an observer what happens. `sorvel run` and the prompt both go through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sorvel-cli/document/document.h"
#include "sorvel-eval/plan/model.h"
#include "sorvel-eval/schedule/schedule.h"
#include "sorvel-jit/host/kernels.h"

namespace sorvel_cli::drive {

using sorvel_eval::eval::Evaluator;
using sorvel_eval::schedule::Advance;
using sorvel_eval::schedule::Bounds;
using sorvel_eval::schedule::Stop;
using sorvel_eval::table::Batch;

/// Hears of a run as it advances. By default it only passes disclosures on as warnings.
class Observer {
 public:
  /// Reading the clock costs as much as a small step, so it is read only for one who asks.
  struct Needs {
    bool timing = false;   ///< Each step is timed, for `stepped` and `Driver::batches`.
    bool seconds = false;  ///< `committed` is told the time.
    double longest_sleep = std::numeric_limits<double>::infinity();  ///< Between calls of `slept`.
    /// `committed` is told of every commit. Without it, a lone update may take many steps
    /// between two calls, which then come every few milliseconds of its work.
    bool every_commit = false;
  };

  virtual ~Observer() = default;

  /// Asked once, as an advance begins.
  virtual Needs needs() const { return {}; }

  /// Called as the advance begins, with no steps, and after each commit. A failure ends the run.
  virtual Result<> committed(std::uint64_t /*steps*/, double /*seconds*/) { return {}; }

  /// After each firing that was timed, or run of them; a false guard commits nothing.
  virtual void stepped(std::size_t /*update*/, std::chrono::nanoseconds,
                       std::uint64_t /*commits*/) {}

  /// A batch has got its engine, or has moved to another.
  virtual void realized(std::span<const Batch>) {}

  /// A batch runs on another engine than the one that was named.
  virtual void disclosed(std::string_view sentence);

  /// Nothing is due, and the run is about to wait. A failure ends it.
  virtual Result<> slept() { return {}; }

  /// Asked after each commit: a sentence when what the run feeds has gone, so that the run ends
  /// there as an interrupted run does, with that sentence in place of its own.
  virtual std::optional<std::string> gone() const { return std::nullopt; }
};

/// For one elaboration of `document`, whose ports are seeded. Both must outlive it, and stay in
/// place.
class Driver {
 public:
  /// Takes the engine, the precision and the pace from `plan`. It fails on a refused period.
  static Result<Driver> create(const document::Document& document, Evaluator& evaluator,
                               const sorvel_eval::plan::Plan& plan);

  /// Before the first advance: goes on from where a checkpoint was taken.
  void resume(double seconds, std::optional<std::size_t> last_fired);

  /// Calls `Bounds::begin` and runs to a stop. A later advance wakes every update, and goes on with
  /// the one after the last that fired. The caller has Ctrl-C caught, and takes the interrupt
  /// afterwards (see platform/os/interrupt.h); the evaluator has no stop flag meanwhile.
  Advance advance(Bounds& bounds, Observer& observer);

  // The observer may ask these too.

  /// The run's clock, which stands still between advances.
  double seconds() const;

  /// The updates that have been realized, each with its sites, and its time if that was measured.
  std::vector<Batch> batches() const;

  const std::vector<bool>& asleep() const { return schedule_.shown_asleep(); }
  std::optional<std::size_t> last_fired() const { return schedule_.last_fired(); }

 private:
  using Clock = std::chrono::steady_clock;
  class Advancing;

  Driver(const document::Document& document, Evaluator& evaluator,
         sorvel_eval::schedule::Schedule schedule, sorvel_jit::host::Kernels kernels, bool paced);

  double seconds_at(Clock::time_point instant) const;

  const document::Document* document_;
  Evaluator* evaluator_;
  sorvel_eval::schedule::Schedule schedule_;
  sorvel_jit::host::Kernels kernels_;
  bool paced_;  ///< Some update may have to wait for its time.
  std::vector<std::chrono::nanoseconds> step_times_;
  double earlier_seconds_ = 0;
  std::optional<Clock::time_point> advancing_since_;
};

/// "steps", "until", "interrupted" and so on.
std::string_view word(Stop stop);

/// Says what the user must know of how an advance ended, and whether it ended well.
bool report(const Advance& advance);

/// Says that the last stop signal ended the run `when` ("before the first step"), and so gives
/// false.
bool report_interruption(std::string_view when);

}  // namespace sorvel_cli::drive
