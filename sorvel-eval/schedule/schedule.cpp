#include "sorvel-eval/schedule/schedule.h"

#include <algorithm>
#include <cmath>

namespace sorvel_eval::schedule {
namespace {

using eval::Evaluator;
using eval::agent::agent_period;

/// A due time this close after a reading of the clock is not worth a sleep.
constexpr double due_tolerance = 1e-6;

}  // namespace

/// One call of `advance_with`. A method that answers a `Stop` ends it.
class Schedule::Advancing {
 public:
  Advancing(Schedule& schedule, const Graph& graph, Evaluator& evaluator,
            std::span<const AgentDef> agents, Bounds& bounds, bool held, Driver& driver)
      : schedule_(schedule),
        entries_(schedule.entries_),
        graph_(graph),
        evaluator_(evaluator),
        agents_(agents),
        bounds_(bounds),
        driver_(driver),
        held_(held) {}

  Advance run() {
    std::optional<Stop> stop = open();
    while (!stop) stop = pass();
    return {*stop, committed_, std::move(text_)};
  }

 private:
  std::optional<Stop> open() {
    now_ = driver_.clock();
    if (bounds_.budget) deadline_ = now_ + *bounds_.budget;
    timed_ = deadline_.has_value();
    for (Entry& entry : entries_) {
      entry.inputs.forget_generation();
      timed_ |= entry.due.has_value();
    }
    driver_.report(evaluator_, 0, now_, schedule_.shown_asleep_);
    if (auto stop = test_bounds()) return stop;
    return interruption();
  }

  std::optional<Stop> pass() {
    if (out_of_steps()) return Stop::Steps;
    if (std::ranges::all_of(entries_, &Entry::asleep)) return quiet();
    if (timed_) now_ = driver_.clock();
    if (out_of_time()) return Stop::Budget;

    // A pass that is taken up midway had a commit before the restart.
    std::size_t first = std::exchange(schedule_.first_of_pass_, 0);
    std::uint64_t committed_before = committed_;
    for (std::size_t agent = first; agent < entries_.size(); ++agent) {
      if (auto stop = visit(agent)) return stop;
    }
    if (first == 0 && committed_ == committed_before) {
      std::optional<double> due = schedule_.next_due();
      if (!due) return quiet();
      if (!driver_.sleep(std::max(0.0, *due - now_))) return Stop::Yielded;
    }
    return interruption();
  }

  std::optional<Stop> visit(std::size_t agent) {
    using Verdict = InputCheck::Verdict;
    Entry& entry = entries_[agent];
    if (entry.asleep || entry.due > now_ + due_tolerance) return std::nullopt;
    if (held_) {
      reanchor(agent);
      return std::nullopt;
    }

    const AgentDef& definition = agents_[agent];
    Verdict verdict =
        entry.unpaced ? entry.inputs.check(graph_, evaluator_, definition) : Verdict::Changed;
    if (verdict == Verdict::Unchanged) return put_to_sleep(agent);
    if (std::uint64_t fired = fire_run(agent, verdict)) return count_commit(agent, fired);

    Result<Step> step = driver_.fire(graph_, evaluator_, agent);
    if (!step) return failed(std::move(step).error());
    if (*step == Step::Held) {
      if (verdict == Verdict::Trusted) entry.inputs.note_held(graph_, evaluator_, definition);
      reanchor(agent);
      return put_to_sleep(agent);
    }
    if (verdict == Verdict::Trusted && entry.inputs.repeated(evaluator_)) {
      driver_.retract(agent);
      return put_to_sleep(agent);
    }
    return count_commit(agent);
  }

  /// A lone update that nothing else waits for may be fired many times in one call of the
  /// driver: one without a period, under no bound that the evaluator reads and no deadline. Its
  /// inputs are not compared between those firings, so it must be opaque or fired on trust, and
  /// the driver then stops it where a firing would repeat the one before.
  std::uint64_t fire_run(std::size_t agent, InputCheck::Verdict verdict) {
    Entry& entry = entries_[agent];
    bool trusted = verdict == InputCheck::Verdict::Trusted;
    bool alone = entries_.size() == 1 && entry.never_periodic && !entry.due;
    bool unbounded = bounds_.arrivals.empty() && bounds_.guards.empty() && !deadline_;
    if (!alone || !unbounded || !(trusted || entry.inputs.opaque())) return 0;
    std::uint64_t most = bounds_.steps ? *bounds_.steps - committed_ : UINT64_MAX;
    if (most < 2) return 0;
    std::uint64_t fired = driver_.fire_run(graph_, evaluator_, agent, most, trusted);
    if (fired > 0 && trusted) entry.inputs.ran(evaluator_);
    return fired;
  }

  std::optional<Stop> count_commit(std::size_t agent, std::uint64_t commits = 1) {
    for (Entry& entry : entries_) entry.asleep = false;
    committed_ += commits;
    schedule_.shown_asleep_[agent] = false;
    schedule_.last_fired_ = agent;
    now_ = driver_.clock();
    reanchor(agent);
    driver_.report(evaluator_, committed_, now_, schedule_.shown_asleep_);
    if (auto stop = test_bounds()) return stop;
    if (out_of_steps()) return Stop::Steps;
    if (out_of_time()) return Stop::Budget;
    return std::nullopt;
  }

  std::nullopt_t put_to_sleep(std::size_t agent) {
    entries_[agent].asleep = true;
    schedule_.shown_asleep_[agent] = true;
    return std::nullopt;
  }

  /// A period may depend on ports, so it is read again; one that is refused counts as 0.
  void reanchor(std::size_t agent) {
    Entry& entry = entries_[agent];
    std::optional<double> period;
    if (!entry.never_periodic) {
      period = agent_period(graph_, evaluator_, agents_[agent]).value_or(0.0);
    }
    entry.unpaced = !period;
    if (entry.due) entry.due = now_ + period.value_or(schedule_.pace_ ? 1 / *schedule_.pace_ : 0);
  }

  std::optional<Stop> test_bounds() {
    Result<Reached> reached = bounds_.reached(graph_, evaluator_);
    if (!reached) return failed(std::move(reached).error());
    if (*reached == Reached::Nothing) return std::nullopt;
    return *reached == Reached::Arrival ? Stop::Until : Stop::While;
  }

  std::optional<Stop> interruption() {
    return driver_.should_stop() ? std::optional(Stop::Interrupted) : std::nullopt;
  }

  bool out_of_steps() const { return bounds_.steps && committed_ >= *bounds_.steps; }
  bool out_of_time() const { return deadline_ && now_ >= *deadline_; }

  Stop quiet() {
    if (!bounds_.undecided) return Stop::Quiet;
    text_ = *bounds_.undecided;
    return Stop::Undecided;
  }

  Stop failed(std::string sentence) {
    text_ = std::move(sentence);
    return Stop::Failed;
  }

  Schedule& schedule_;
  std::span<Entry> entries_;
  const Graph& graph_;
  Evaluator& evaluator_;
  std::span<const AgentDef> agents_;
  Bounds& bounds_;
  Driver& driver_;
  bool held_;
  bool timed_ = false;  ///< Whether a pass has any use for the time at which it starts.
  double now_ = 0;
  std::optional<double> deadline_;
  std::uint64_t committed_ = 0;
  std::string text_;
};

Result<Schedule> Schedule::create(const Graph& graph, Evaluator& evaluator,
                                  std::span<const AgentDef> agents, std::optional<double> pace) {
  Schedule schedule;
  if (pace && std::isfinite(*pace) && *pace > 0) schedule.pace_ = pace;
  for (const AgentDef& agent : agents) {
    Result<std::optional<double>> period = agent_period(graph, evaluator, agent);
    if (!period) return base::fail("line {}: {}", agent.line, period.error());
    bool unpaced = !period->has_value();
    schedule.entries_.push_back({
        .inputs = InputCheck(graph, agent),
        .due = unpaced && schedule.pace_ ? 0.0 : *period,
        .unpaced = unpaced,
        .never_periodic = graph.op(agent.period).is<sorvel::graph::Op::None>(),
    });
  }
  schedule.shown_asleep_.resize(agents.size());
  return schedule;
}

void Schedule::resume(double time, std::optional<std::size_t> last_fired) {
  for (Entry& entry : entries_) {
    if (entry.due) *entry.due += time;
  }
  if (last_fired && *last_fired < entries_.size()) {
    last_fired_ = last_fired;
    first_of_pass_ = *last_fired + 1;
  }
}

Advance Schedule::advance_with(const Graph& graph, Evaluator& evaluator,
                               std::span<const AgentDef> agents, Bounds& bounds, bool held,
                               Driver& driver) {
  return Advancing(*this, graph, evaluator, agents, bounds, held, driver).run();
}

void Schedule::wake(double now) {
  for (Entry& entry : entries_) {
    if (!std::exchange(entry.asleep, false)) continue;
    if (entry.due && (entry.unpaced || *entry.due < now)) entry.due = now;
  }
}

std::optional<double> Schedule::next_due() const {
  std::optional<double> earliest;
  for (const Entry& entry : entries_) {
    if (entry.asleep || !entry.due || std::isnan(*entry.due)) continue;
    if (!earliest || *entry.due < *earliest) earliest = entry.due;
  }
  return earliest;
}

bool Schedule::unpaced_awake() const {
  return std::ranges::any_of(entries_,
                             [](const Entry& entry) { return !entry.asleep && !entry.due; });
}

}  // namespace sorvel_eval::schedule
