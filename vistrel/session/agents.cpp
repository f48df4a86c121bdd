#include "vistrel/session/agents.h"

#include <algorithm>
#include <thread>

#include "sorvel/graph/cone.h"

namespace vistrel::session::agents {
namespace {

namespace schedule = sorvel_eval::schedule;
using Clock = std::chrono::steady_clock;
using NewsQueue = platform::os::Queue<News>;

double seconds_since(Instant started, Instant now) {
  return std::chrono::duration<double>(now - started).count();
}

/// The thread's state after a `Load`.
class Host {
 public:
  explicit Host(Load load)
      : load_(std::move(load)),
        kernels_(load_.engine, load_.precision, load_.agents.size()),
        times_(load_.agents.size()),
        widest_(load_.agents.size()) {}

  /// Answers the schedule as far as it got, and the pass's tally.
  std::pair<Schedule, eval::Tally> step(StepJob job, NewsQueue& news);

  std::vector<sorvel_eval::table::Batch> rows() const {
    std::vector<sorvel_eval::table::Batch> rows = kernels_.batches(load_.agents, times_);
    for (auto& row : rows) {
      row.sites = row.index < widest_.size() ? widest_[row.index] : std::nullopt;
    }
    return rows;
  }

 private:
  class Pass;

  Load load_;
  sorvel_jit::host::Kernels kernels_;
  std::vector<std::chrono::nanoseconds> times_;
  std::vector<std::optional<std::size_t>> widest_;
};

/// What the schedule calls during one pass.
class Host::Pass final : public schedule::Driver {
 public:
  Pass(Host& host, const StepJob& job, NewsQueue& news)
      : host_(host),
        job_(job),
        news_(news),
        deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::max(job.frame, 0.0)))) {}

  double clock() override { return seconds_since(job_.started, Clock::now()); }

  bool sleep(double seconds) override {
    Clock::time_point now = Clock::now();
    if (now >= deadline_ || job_.cancel->load()) return false;
    auto wanted = std::chrono::duration<double>(std::clamp(seconds, 0.0, 3600.0));
    std::this_thread::sleep_for(std::min<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(wanted), deadline_ - now));
    return true;
  }

  bool should_stop() override { return job_.cancel->load(); }

  void report(eval::Evaluator&, std::uint64_t, double, const std::vector<bool>&) override {}

  Result<Step> fire(const Graph& graph, eval::Evaluator& evaluator, std::size_t agent) override {
    Clock::time_point start = Clock::now();
    Result<Step> step =
        host_.kernels_.step(graph, host_.load_.symbols, host_.load_.agents, evaluator, agent);
    if (agent < host_.times_.size()) host_.times_[agent] += Clock::now() - start;
    if (step && *step == Step::Fired) {
      News::Stepped stepped{{}, agent, {}};
      for (const auto& write : host_.load_.agents[agent].writes) {
        if (const Value* value = evaluator.port(write.name)) {
          stepped.writes.emplace_back(write.name, *value);
        }
      }
      if (agent < host_.load_.inputs.size()) stepped.inputs = host_.load_.inputs[agent];
      news_.send(News{std::move(stepped)});
    }
    std::optional<std::string> trouble;
    if (!step) {
      trouble = step.error();
    } else if (*step == Step::Held) {
      trouble = std::string(guard_false);
    }
    news_.send(News{News::Trouble{std::move(trouble), agent}});
    return step ? std::move(step) : Result<Step>(Step::Held);
  }

  void retract(std::size_t agent) override { host_.kernels_.retract(agent); }

 private:
  Host& host_;
  const StepJob& job_;
  NewsQueue& news_;
  Clock::time_point deadline_;
};

std::pair<Schedule, eval::Tally> Host::step(StepJob job, NewsQueue& news) {
  eval::Evaluator evaluator = std::move(job.snapshot).evaluator(nullptr);
  if (job.wake) job.schedule.wake(seconds_since(job.started, Clock::now()));
  schedule::Bounds bounds{.budget = std::max(job.frame, 0.0)};
  Pass pass(*this, job, news);
  (void)job.schedule.advance_with(*load_.graph, evaluator, load_.agents, bounds, job.held, pass);
  for (std::size_t agent = 0; agent < widest_.size(); ++agent) {
    widest_[agent] = sorvel_eval::table::widest(evaluator, load_.agents[agent]).sites;
  }
  return {std::move(job.schedule), std::exchange(evaluator.tally, {})};
}

void serve(platform::os::Queue<Order>& orders, NewsQueue& news,
           const std::function<void()>& waker) {
  std::optional<Host> host;
  while (std::optional<Order> order = orders.receive()) {
    if (Load* load = std::get_if<Load>(&*order)) {
      host.emplace(std::move(*load));
      continue;
    }
    if (!host) continue;
    auto [schedule, tally] = host->step(std::get<StepJob>(std::move(*order)), news);
    if (!news.send(News{News::Done{host->rows(), std::move(tally), std::move(schedule)}})) return;
    waker();
  }
}

}  // namespace

Inputs cone_of(const Graph& graph, const AgentDef& agent) {
  Inputs inputs;
  auto add = [&](NodeId node) {
    for (std::string& port : sorvel::graph::cone_ports(graph, node)) {
      inputs.insert(std::move(port));
    }
  };
  if (agent.guard) add(*agent.guard);
  for (const auto& write : agent.writes) add(write.node);
  return inputs;
}

Agents::Agents(std::function<void()> waker)
    : orders_(std::make_shared<platform::os::Queue<Order>>()),
      news_(std::make_shared<NewsQueue>()) {
  thread_ = std::make_unique<platform::os::Thread>(
      "agents",
      [orders = orders_, news = news_, waker = std::move(waker)] { serve(*orders, *news, waker); });
}

Agents::~Agents() {
  orders_->close();
  news_->close();
  thread_.reset();
}

}  // namespace vistrel::session::agents
