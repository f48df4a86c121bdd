#include "vistrel/session/updates.h"

#include <algorithm>

#include "base/format.h"
#include "sorvel-eval/eval/step.h"
#include "vistrel/log.h"

namespace vistrel::session {
namespace {

constexpr std::chrono::milliseconds schedule_retry(500);

constexpr double default_pace = 240;

/// A problem that arises during a pass holds the run from the next, so within a quarter of a
/// second.
constexpr std::chrono::milliseconds longest_pass(250);

}  // namespace

void Updates::start(std::function<void()> news) {
  worker_ = std::make_unique<agents::Agents>(std::move(news));
}

void Updates::stop() {
  if (pass_) pass_->cancel->store(true);
  worker_.reset();
}

void Updates::carry(const Context& context, std::span<const AgentDef> declared) {
  std::span<const AgentDef> earlier = context.updates;
  std::vector<RunningUpdate> running;
  for (const AgentDef& def : declared) {
    auto found = std::ranges::find(earlier, def.ports, &AgentDef::ports);
    std::uint64_t fired = found != earlier.end() ? running_[found - earlier.begin()].fired : 0;
    running.push_back({std::nullopt, fired, agents::cone_of(context.graph, def)});
  }
  running_ = std::move(running);
}

void Updates::reload(const Context& context, std::optional<sorvel::kernel::spec::Width> precision,
                     sorvel::strategy::Engine engine) {
  cancel(true);
  host(context, precision, engine);
  batches_.clear();
  counts_.assign(running_.size(), 0);
}

void Updates::host(const Context& context, std::optional<sorvel::kernel::spec::Width> precision,
                   sorvel::strategy::Engine engine) {
  agents::Load load{context.shared_graph, context.symbols, context.updates, {}, precision, engine};
  std::ranges::transform(running_, std::back_inserter(load.inputs), &RunningUpdate::inputs);
  worker_->send(std::move(load));
}

void Updates::schedule(Context& context, std::optional<double> pace) {
  schedule_ = build_schedule(context, pace);
}

std::optional<agents::Schedule> Updates::build_schedule(Context& context,
                                                        std::optional<double> pace) {
  if (context.updates.empty()) return std::nullopt;
  bool refused = false;
  for (std::size_t agent = 0; agent < context.updates.size(); ++agent) {
    auto period =
        eval::agent::agent_period(context.graph, context.evaluator, context.updates[agent]);
    std::optional<std::string>& trouble = running_[agent].trouble;
    if (period) {
      trouble.reset();
      continue;
    }
    refused = true;
    if (trouble != period.error()) {
      log::record(log::Level::Error,
                  base::format("agent {}: {}", context.updates[agent].ports, period.error()));
    }
    trouble = period.error();
  }
  if (refused) return std::nullopt;
  auto schedule = agents::Schedule::create(context.graph, context.evaluator, context.updates,
                                           pace.value_or(default_pace));
  if (!schedule) {
    log::record(log::Level::Error, base::format("the agents' periods: {}", schedule.error()));
    return std::nullopt;
  }
  schedule->resume(context.run_clock());
  return *std::move(schedule);
}

void Updates::cancel(bool superseded) {
  if (!pass_) return;
  pass_->cancel->store(true);
  pass_->stale = true;
  pass_->superseded |= superseded;
}

void Updates::clear_troubles() {
  for (RunningUpdate& update : running_) update.trouble.reset();
}

void Updates::written(const PortNames& written, bool external) {
  for (RunningUpdate& update : running_) {
    if (update.trouble && *update.trouble != agents::guard_false && meets(written, update.inputs)) {
      update.trouble.reset();
    }
  }
  if (!external) return;
  wake_ = true;
  if (!pass_) return;
  pass_->written.insert(written.begin(), written.end());
  bool read = std::ranges::any_of(
      running_, [&](const RunningUpdate& update) { return meets(written, update.inputs); });
  if (read) pass_->cancel->store(true);
}

bool Updates::due(Context& context, std::optional<double> pace) {
  if (context.updates.empty() || pass_) return false;
  if (!schedule_) schedule_ = build_schedule(context, pace);
  if (!schedule_) return false;
  double frame = std::chrono::duration<double>(frame_).count();
  std::optional<double> due = schedule_->next_due();
  return wake_ || schedule_->unpaced_awake() || (due && context.run_clock() + frame >= *due);
}

void Updates::send_pass(const Context& context, bool held) {
  double frame = std::chrono::duration<double>(frame_).count();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  pass_ = Pass{context.loads, {}, cancel};
  worker_->send(agents::StepJob{*std::exchange(schedule_, std::nullopt),
                                eval::agent::Snapshot::of(context.evaluator), context.started,
                                cancel, frame, std::exchange(wake_, false), held});
}

void Updates::frame_drawn(std::chrono::nanoseconds duration) {
  // A pass of twice a frame is still running when the window next takes its turn, as a frame takes
  // about as long as the one before.
  frame_ = std::clamp<std::chrono::nanoseconds>(2 * duration, agents::shortest_pass, longest_pass);
}

std::optional<Instant> Updates::next_due(const Context& context, Instant now) const {
  if (!schedule_) {
    if (!pass_ && !context.updates.empty()) return now + schedule_retry;
    return std::nullopt;
  }
  if (schedule_->unpaced_awake()) return now;
  std::optional<double> due = schedule_->next_due();
  if (!due) return std::nullopt;
  double seconds = std::clamp(*due, -3600.0, 3600.0 + context.run_clock());
  return context.started +
         std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

bool Updates::take(Context& context, agents::News news) {
  if (auto* stepped = std::get_if<agents::News::Stepped>(&news.form)) {
    if (!pass_) return false;
    if (pass_->stale || meets(pass_->written, stepped->inputs)) {
      pass_->stale = true;
      pass_->cancel->store(true);
      return false;
    }
    std::size_t agent = stepped->agent;
    if (Result<> committed = context.evaluator.commit(std::move(stepped->writes)); committed) {
      if (agent < running_.size()) ++running_[agent].fired;
      if (agent < counts_.size()) ++counts_[agent];
    } else {
      pass_->stale = true;
      pass_->cancel->store(true);
      trouble(context, agent, committed.error());
    }
    return true;
  }
  if (auto* refused = std::get_if<agents::News::Trouble>(&news.form)) {
    if (pass_ && !pass_->stale) trouble(context, refused->agent, std::move(refused->message));
    return false;
  }
  auto& done = std::get<agents::News::Done>(news.form);
  if (!pass_) return false;
  Pass pass = *std::exchange(pass_, std::nullopt);
  if (pass.generation == context.loads) context.evaluator.tally.merge(done.tally);
  if (!pass.superseded) {
    for (auto& row : done.rows) {
      if (row.index < counts_.size()) row.runs = counts_[row.index];
    }
    schedule_.emplace(std::move(done.schedule));
    batches_ = std::move(done.rows);
  }
  if (pass.stale) wake_ = true;
  return false;
}

void Updates::trouble(const Context& context, std::size_t agent,
                      std::optional<std::string> trouble) {
  if (agent >= running_.size()) return;
  std::optional<std::string>& current = running_[agent].trouble;
  if (trouble && *trouble != agents::guard_false && trouble != current) {
    log::record(log::Level::Error,
                base::format("agent {}: {}", context.updates[agent].ports, *trouble));
  }
  current = std::move(trouble);
}

std::vector<bool> Updates::asleep() const {
  if (!schedule_) return std::vector<bool>(running_.size(), false);
  return schedule_->shown_asleep();
}

}  // namespace vistrel::session
