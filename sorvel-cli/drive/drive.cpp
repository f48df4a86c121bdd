#include "sorvel-cli/drive/drive.h"

#include <signal.h>

#include <algorithm>

#include "base/text.h"
#include "platform/os/interrupt.h"
#include "sorvel-cli/streams/streams.h"

namespace sorvel_cli::drive {

namespace schedule = sorvel_eval::schedule;
using schedule::Step;
using sorvel::graph::AgentDef;
using sorvel::graph::Graph;

void Observer::disclosed(std::string_view sentence) { streams::warn(sentence); }

namespace {

/// How many steps one call of `fire_run` takes at most: as many as last about `run_time`, so that
/// the observer hears of the run often and Ctrl-C is felt at once, while the cost of hearing is
/// spread over many steps.
class RunLength {
 public:
  /// How long one run of a lone update's steps lasts at most, about.
  static constexpr std::chrono::milliseconds run_time{2};
  /// The most steps of one run, however quickly it takes them: where the steps of a count are
  /// worked out at once, a run takes no longer for more of them, and doubling would not end.
  static constexpr std::uint64_t most_steps = std::uint64_t{1} << 24;

  std::uint64_t most() const { return most_; }

  /// Learns from a run that took `fired` steps in `took`.
  void took(std::chrono::steady_clock::duration took, std::uint64_t fired) {
    if (fired < most_) return;
    if (took < run_time / 2) most_ = std::min(most_ * 2, most_steps);
    if (took > run_time * 2 && most_ > 1) most_ /= 2;
  }

 private:
  std::uint64_t most_ = 2;
};

/// What the observer said that ends an advance: a failure, or a reader that has gone.
class Ending {
 public:
  bool ended() const { return failure_ || gone_; }
  const std::optional<std::string>& failure() const { return failure_; }

  void note(Result<> observed) {
    if (!observed) [[unlikely]]
      failure_ = std::move(observed).error();
  }

  void note_gone(std::optional<std::string> gone) {
    if (!gone_) gone_ = std::move(gone);
  }

  /// A failure of the observer outranks whatever else ended the advance at that commit, and a
  /// reader that has gone outranks all but a failure.
  Advance settled(Advance advance) const {
    if (failure_) return {Stop::Failed, advance.committed, *failure_};
    if (gone_) return {Stop::Interrupted, advance.committed, *gone_};
    return advance;
  }

 private:
  std::optional<std::string> failure_;
  std::optional<std::string> gone_;
};

}  // namespace

/// What the schedule calls during one advance.
class Driver::Advancing final : public schedule::Driver {
 public:
  Advancing(drive::Driver& run, Observer& observer)
      : run_(run),
        document_(*run.document_),
        observer_(observer),
        needs_(observer.needs()),
        keeps_time_(run.paced_ || needs_.seconds),
        realizations_(run.kernels_.realizations()) {
    if (needs_.timing) run.step_times_.resize(document_.agents.size());
  }

  double clock() override {
    if (!keeps_time_) return run_.earlier_seconds_;
    if (step_end_) return run_.seconds_at(*std::exchange(step_end_, std::nullopt));
    return run_.seconds();
  }

  bool sleep(double seconds) override {
    double until = run_.seconds() + std::min(seconds, needs_.longest_sleep);
    ending_.note(observer_.slept());
    if (!ending_.failure()) platform::os::sleep_until_interrupted(until - run_.seconds());
    return true;
  }

  bool should_stop() override { return ending_.ended() || platform::os::is_interrupted(); }

  void report(Evaluator&, std::uint64_t committed, double now, const std::vector<bool>&) override {
    ending_.note(observer_.committed(committed, now));
    ending_.note_gone(observer_.gone());
  }

  Result<Step> fire(const Graph& graph, Evaluator& evaluator, std::size_t update) override {
    // The schedule asks whether to stop only between passes.
    if (ending_.failure()) [[unlikely]]
      return base::Failure(*ending_.failure());
    Clock::time_point start = needs_.timing ? Clock::now() : Clock::time_point();
    Result<Step> step =
        run_.kernels_.step(graph, document_.symbols, document_.agents, evaluator, update);
    if (needs_.timing) time_step(update, start, step == Step::Fired ? 1 : 0);
    if (run_.kernels_.realizations() != realizations_) [[unlikely]]
      announce_engines();
    return step;
  }

  std::uint64_t fire_run(const Graph& graph, Evaluator& evaluator, std::size_t update,
                         std::uint64_t most, bool until_repeat) override {
    if (needs_.every_commit || ending_.failure()) return 0;
    Clock::time_point start = Clock::now();
    std::uint64_t fired = run_.kernels_.run(graph, evaluator, update,
                                            std::min(most, run_length_.most()), until_repeat);
    run_length_.took(Clock::now() - start, fired);
    if (needs_.timing && fired > 0) time_step(update, start, fired);
    return fired;
  }

  void retract(std::size_t update) override {
    step_end_.reset();
    run_.kernels_.retract(update);
  }

  Advance settled(Advance advance) const { return ending_.settled(advance); }

 private:
  void time_step(std::size_t update, Clock::time_point start, std::uint64_t commits) {
    Clock::time_point end = Clock::now();
    if (commits > 0) step_end_ = end;
    run_.step_times_[update] += end - start;
    observer_.stepped(update, end - start, commits);
  }

  void announce_engines() {
    realizations_ = run_.kernels_.realizations();
    for (const std::string& sentence : run_.kernels_.drain_disclosures()) {
      observer_.disclosed(sentence);
    }
    observer_.realized(run_.batches());
  }

  drive::Driver& run_;
  const document::Document& document_;
  Observer& observer_;
  Observer::Needs needs_;
  bool keeps_time_;
  std::uint64_t realizations_;
  std::optional<Clock::time_point> step_end_;  ///< Serves as the reading that follows a commit.
  RunLength run_length_;
  Ending ending_;
};

Driver::Driver(const document::Document& document, Evaluator& evaluator,
               schedule::Schedule schedule, sorvel_jit::host::Kernels kernels, bool paced)
    : document_(&document),
      evaluator_(&evaluator),
      schedule_(std::move(schedule)),
      kernels_(std::move(kernels)),
      paced_(paced) {}

Result<Driver> Driver::create(const document::Document& document, Evaluator& evaluator,
                              const sorvel_eval::plan::Plan& plan) {
  auto value_of = [](const auto& stated) {
    return stated ? std::optional(stated->value) : std::nullopt;
  };
  auto has_period = [&](const AgentDef& update) {
    return !document.graph.op(update.period).is<sorvel::graph::Op::None>();
  };
  auto schedule = TRY(
      schedule::Schedule::create(document.graph, evaluator, document.agents, value_of(plan.pace)));
  sorvel_jit::host::Kernels kernels(plan.engine ? plan.engine->value : sorvel::strategy::automatic,
                                    value_of(plan.precision), document.agents.size());
  return Driver(document, evaluator, std::move(schedule), std::move(kernels),
                plan.pace || std::ranges::any_of(document.agents, has_period));
}

void Driver::resume(double seconds, std::optional<std::size_t> last_fired) {
  earlier_seconds_ = seconds;
  schedule_.resume(seconds, last_fired);
}

Advance Driver::advance(Bounds& bounds, Observer& observer) {
  if (Result<> begun = bounds.begin(document_->graph, *evaluator_); !begun) {
    return {Stop::Failed, 0, begun.error()};
  }
  // A count that another bound may cut short promises nothing.
  bool counted = bounds.steps && bounds.arrivals.empty() && bounds.guards.empty();
  kernels_.expect_steps(counted ? *bounds.steps : 0);
  schedule_.wake(earlier_seconds_);
  schedule_.resume(0, schedule_.last_fired());

  Advancing advancing(*this, observer);
  advancing_since_ = Clock::now();
  Advance advance = schedule_.advance_with(document_->graph, *evaluator_, document_->agents, bounds,
                                           false, advancing);
  earlier_seconds_ = seconds();
  advancing_since_.reset();
  return advancing.settled(std::move(advance));
}

double Driver::seconds_at(Clock::time_point instant) const {
  return earlier_seconds_ + std::chrono::duration<double>(instant - *advancing_since_).count();
}

double Driver::seconds() const {
  return advancing_since_ ? seconds_at(Clock::now()) : earlier_seconds_;
}

std::vector<Batch> Driver::batches() const {
  std::vector<Batch> batches = kernels_.batches(document_->agents, step_times_);
  for (Batch& batch : batches) {
    batch.sites = sorvel_eval::table::widest(*evaluator_, document_->agents[batch.index]).sites;
  }
  return batches;
}

std::string_view word(Stop stop) {
  switch (stop) {
    case Stop::Until: return "until";
    case Stop::While: return "while";
    case Stop::Steps: return "steps";
    case Stop::Budget: return "budget";
    case Stop::Quiet: return "quiet";
    case Stop::Undecided: return "undecided";
    case Stop::Yielded: return "yielded";
    case Stop::Interrupted: return "interrupted";
    case Stop::Failed: return "failed";
  }
  base::unreachable("a stop has no word");
}

namespace {

/// Ctrl-C goes without saying.
std::string signal_named() {
  int signal = platform::os::interrupting_signal();
  return signal == SIGINT ? "" : base::format(" by SIG{}", sigabbrev_np(signal));
}

}  // namespace

bool report(const Advance& advance) {
  switch (advance.stop) {
    case Stop::Failed: streams::fail(advance.text); return false;
    case Stop::Interrupted:
      if (!advance.text.empty()) {
        streams::warn(advance.text);
        return false;
      }
      return report_interruption("after " + base::counted(advance.committed, "step"));
    case Stop::Undecided:
      streams::warn(base::format(
          "the bound `{}` never decided: it read an absent value, and no update has more to do",
          advance.text));
      return true;
    case Stop::Until:
    case Stop::While:
    case Stop::Steps:
    case Stop::Budget:
    case Stop::Quiet:
    case Stop::Yielded: return true;
  }
  base::unreachable("a stop has no report");
}

bool report_interruption(std::string_view when) {
  streams::warn(base::format("interrupted{} {}", signal_named(), when));
  return false;
}

}  // namespace sorvel_cli::drive
