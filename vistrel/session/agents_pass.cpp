// The session's side of the thread "agents": when a pass is due, and what it is given.
#include <algorithm>

#include "base/format.h"
#include "sorvel-eval/eval/step.h"
#include "vistrel/session/session.h"

namespace vistrel::session {
namespace {

constexpr std::chrono::milliseconds soonest(2);
constexpr std::chrono::milliseconds schedule_retry(500);
/// A period such as 1e300 seconds is no instant.
constexpr std::chrono::hours farthest(1);

constexpr double default_pace = 240;

/// A problem that arises during a pass holds the run from the next, so within a quarter of a
/// second.
constexpr std::chrono::milliseconds longest_pass(250);

}  // namespace

std::optional<agents::Schedule> Session::build_schedule() {
  if (context_.updates.empty()) return std::nullopt;
  bool refused = false;
  for (std::size_t agent = 0; agent < context_.updates.size(); ++agent) {
    auto period =
        eval::agent::agent_period(context_.graph, context_.evaluator, context_.updates[agent]);
    std::optional<std::string>& trouble = agents_[agent].trouble;
    if (period) {
      trouble.reset();
      continue;
    }
    refused = true;
    if (trouble != period.error()) {
      log::record(log::Level::Error,
                  base::format("agent {}: {}", context_.updates[agent].ports, period.error()));
    }
    trouble = period.error();
  }
  if (refused) return std::nullopt;
  double pace = plans_.plan().pace ? plans_.plan().pace->value : default_pace;
  auto schedule =
      agents::Schedule::create(context_.graph, context_.evaluator, context_.updates, pace);
  if (!schedule) {
    log::record(log::Level::Error, base::format("the agents' periods: {}", schedule.error()));
    return std::nullopt;
  }
  schedule->resume(context_.run_clock());
  return *std::move(schedule);
}

void Session::host_agents() {
  agents::Load load{context_.shared_graph, context_.symbols, context_.updates, {},
                    plans_.precision(),    plans_.engine()};
  std::ranges::transform(agents_, std::back_inserter(load.inputs), &AgentRt::inputs);
  agents_worker_->send(std::move(load));
}

void Session::run_agents() {
  if (context_.updates.empty() || in_pass_) return;
  if (!schedule_) schedule_ = build_schedule();
  if (!schedule_) return;
  double frame = std::chrono::duration<double>(frame_).count();
  std::optional<double> due = schedule_->next_due();
  bool is_due =
      wake_agents_ || schedule_->unpaced_awake() || (due && context_.run_clock() + frame >= *due);
  if (!is_due) return;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  in_pass_ = InPass{context_.loads, {}, cancel};
  agents_worker_->send(agents::StepJob{
      *std::exchange(schedule_, std::nullopt), eval::agent::Snapshot::of(context_.evaluator),
      context_.started, cancel, frame, std::exchange(wake_agents_, false), held_on().has_value()});
}

void Session::frame_drawn(std::chrono::nanoseconds duration) {
  // A pass of twice a frame is still running when the window next takes its turn, as a frame takes
  // about as long as the one before.
  frame_ = std::clamp<std::chrono::nanoseconds>(2 * duration, agents::shortest_pass, longest_pass);
}

std::optional<Instant> Session::next_agent_due() const {
  Instant now = context_.clock();
  Instant soon = now + soonest;
  std::optional<Instant> earliest;
  auto offer = [&](Instant candidate) {
    candidate = std::clamp(candidate, soon, now + farthest);
    if (!earliest || candidate < *earliest) earliest = candidate;
  };
  if (schedule_) {
    if (schedule_->unpaced_awake()) {
      offer(soon);
    } else if (std::optional<double> due = schedule_->next_due()) {
      double seconds = std::clamp(*due, -3600.0, 3600.0 + context_.run_clock());
      offer(context_.started +
            std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds)));
    }
  } else if (!in_pass_ && !context_.updates.empty()) {
    offer(now + schedule_retry);
  }
  if (std::optional<Instant> due = data_watches_.next_due()) offer(*due);
  if (std::optional<Instant> due = file_watch_.next_due()) offer(*due);
  return earliest;
}

}  // namespace vistrel::session
