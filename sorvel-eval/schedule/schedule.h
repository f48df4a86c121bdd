// Decides which update fires when. It reads no clock, never sleeps and runs no batch: a `Driver`
// does those. Times are seconds on the driver's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvel-eval/eval/step.h"
#include "sorvel-eval/schedule/bounds.h"
#include "sorvel-eval/schedule/input_check.h"

namespace sorvel_eval::schedule {

using eval::agent::Step;
using sorvel::graph::AgentDef;

enum class Stop : std::uint8_t {
  Until,        ///< An arrival was reached.
  While,        ///< A guard of the bounds read false.
  Steps,        ///< The count of batches was reached.
  Budget,       ///< The time for this advance is spent.
  Quiet,        ///< No update has anything left to do.
  Undecided,    ///< As `Quiet`, while a bound is undecided.
  Yielded,      ///< The driver declined to sleep.
  Interrupted,  ///< The driver asked to stop.
  Failed,       ///< A batch failed, or a bound was refused.
};

/// How one advance ended.
struct Advance {
  Stop stop;
  std::uint64_t committed = 0;
  /// The bound's label for `Undecided`, the sentence for `Failed`, and for an `Interrupted` that
  /// no Ctrl-C asked for, the sentence that says why.
  std::string text{};
};

/// What an advance asks of its caller. All but `sleep` and `retract` run for every batch, so they
/// must be cheap.
class Driver {
 public:
  virtual ~Driver() = default;

  /// It must not run backwards during an advance.
  virtual double clock() = 0;

  /// Waits for at most `seconds`, and says whether to go on. `seconds` is never negative but may be
  /// infinite, so clamp it before making a duration of it.
  virtual bool sleep(double seconds) = 0;

  virtual bool should_stop() = 0;

  /// Called as the advance starts, with `committed` 0, and after each commit. It must not commit.
  virtual void report(eval::Evaluator& evaluator, std::uint64_t committed, double now,
                      const std::vector<bool>& asleep) = 0;

  /// Runs the batch of the update at position `agent`, as `eval::agent::step_agent` does.
  virtual Result<Step> fire(const Graph& graph, eval::Evaluator& evaluator, std::size_t agent) = 0;

  /// The batch just fired wrote what its ports already held, and does not count: take it off any
  /// tally of runs. Only an update that has long kept changing is fired on such trust.
  virtual void retract(std::size_t agent) = 0;

  /// Fires the update at position `agent` up to `most` times in a row, as that many calls of
  /// `fire` would that each committed, and answers how many did so. It stops short of a firing
  /// that would not commit, or, when `until_repeat`, that would write what the update's ports
  /// hold, so that `fire` then meets that firing as it would have. It is asked only where nothing
  /// between those firings needs the schedule, and `report` then hears of the last of them alone.
  /// This one fires none, as a driver that must hear of each commit does.
  virtual std::uint64_t fire_run(const Graph& /*graph*/, eval::Evaluator& /*evaluator*/,
                                 std::size_t /*agent*/, std::uint64_t /*most*/,
                                 bool /*until_repeat*/) {
    return 0;
  }
};

/// An update with a period is due once in each, and a missed one is never made up for. One without
/// is unpaced: it fires for as long as what it would write changes. An update whose guard is false
/// sleeps, and any commit wakes them all.
///
/// A plain value, which may be copied or handed to another thread between advances.
class Schedule {
 public:
  /// A finite and positive `pace` holds unpaced updates to that many firings a second. It fails on
  /// the first period that is refused.
  static Result<Schedule> create(const Graph& graph, eval::Evaluator& evaluator,
                                 std::span<const AgentDef> agents, std::optional<double> pace);

  /// For a run that goes on from a checkpoint, before its first advance: the clock starts at
  /// `time`, and the first pass goes on after the update `last_fired`, when there is such a one.
  void resume(double time, std::optional<std::size_t> last_fired = std::nullopt);

  /// Fires updates, in document order among those that are due, until something ends the advance.
  /// `agents` are those that the schedule was made from. While `held`, time passes but nothing
  /// fires. The schedule stays usable after any stop.
  Advance advance_with(const Graph& graph, eval::Evaluator& evaluator,
                       std::span<const AgentDef> agents, Bounds& bounds, bool held, Driver& driver);

  /// Wakes every update, as after a port was written from outside.
  void wake(double now);

  /// The earliest time at which an update that is awake is due.
  std::optional<double> next_due() const;

  /// Whether an update that is awake has no due time, and so could fire at once.
  bool unpaced_awake() const;

  /// For each update, whether it has gone to sleep and not committed since.
  const std::vector<bool>& shown_asleep() const { return shown_asleep_; }

  /// The update that committed last. During `Driver::report` that is the one being reported.
  std::optional<std::size_t> last_fired() const { return last_fired_; }

 private:
  class Advancing;

  struct Entry {
    InputCheck inputs;
    std::optional<double> due;  ///< Nothing for an update that is due whenever it is awake.
    bool unpaced;
    bool never_periodic;  ///< Its period is the literal `none`.
    bool asleep = false;
  };

  Schedule() = default;

  std::vector<Entry> entries_;
  std::vector<bool> shown_asleep_;
  std::optional<double> pace_;
  std::optional<std::size_t> last_fired_;
  std::size_t first_of_pass_ = 0;  ///< Above 0 only for the pass that a restart takes up.
};

}  // namespace sorvel_eval::schedule
