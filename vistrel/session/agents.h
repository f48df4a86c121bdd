// The thread "agents", which steps a document's updates on compiled kernels over a copy of the
// session's evaluator, and sends back each step's writes for the session to commit.
//
// One pass: the session moves its schedule and a snapshot to the thread, which advances the
// schedule for one frame's slice of time and sends the schedule back with `News::Done`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/os/queue.h"
#include "platform/os/thread.h"
#include "sorvel-eval/eval/walker.h"
#include "sorvel-eval/report/table.h"
#include "sorvel-eval/schedule/schedule.h"
#include "sorvel-jit/host/kernels.h"
#include "vistrel/session/vocabulary.h"

namespace vistrel::session::agents {

using eval::agent::Step;
using sorvel_eval::schedule::Schedule;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using Inputs = std::set<std::string, std::less<>>;

/// The ports that the update's guard and writes read.
Inputs cone_of(const Graph& graph, const AgentDef& agent);

/// A new document, or new strategy words, for the thread.
struct Load {
  std::shared_ptr<const Graph> graph;
  std::vector<Symbol> symbols;
  std::vector<AgentDef> agents;
  std::vector<Inputs> inputs;  ///< By update.
  std::optional<sorvel::kernel::spec::Width> precision;
  sorvel::strategy::Engine engine;
};

/// A pass lasts a frame at 60 a second, or longer while the window takes longer to draw.
constexpr std::chrono::milliseconds shortest_pass(16);

/// One pass.
struct StepJob {
  Schedule schedule;
  eval::agent::Snapshot snapshot;
  Instant started;  ///< The run's clock counts seconds from here.
  CancelFlag cancel;
  double frame;  ///< Seconds of run time that the pass may advance.
  bool wake;     ///< Wakes every update that sleeps, first.
  bool held;     ///< A standing error holds the run: time passes, and nothing fires.
};

using Order = std::variant<Load, StepJob>;

struct News {
  /// The values that an update's batch gave its ports.
  struct Stepped {
    std::vector<PortWrite> writes;
    std::size_t agent;
    Inputs inputs;
  };
  /// Why an update did not step, or none when it did.
  struct Trouble {
    std::optional<std::string> message;
    std::size_t agent;
  };
  /// Ends every pass.
  struct Done {
    std::vector<sorvel_eval::table::Batch> rows;
    eval::Tally tally;
    Schedule schedule;
  };

  std::variant<Stepped, Trouble, Done> form;
};

/// What an update that did not fire because its guard read false leaves as its trouble.
inline constexpr std::string_view guard_false = "guard false";

/// The session's end of the thread. Destroying it closes the orders and joins the thread, so raise
/// the cancel flag of a pass in flight first.
class Agents {
 public:
  /// `waker` is called on the thread once for each pass that it finishes.
  explicit Agents(std::function<void()> waker);
  ~Agents();

  /// Neither of these waits.
  void send(Order order) { orders_->send(std::move(order)); }
  std::optional<News> poll() { return news_->try_receive(); }

 private:
  std::shared_ptr<platform::os::Queue<Order>> orders_;
  std::shared_ptr<platform::os::Queue<News>> news_;
  std::unique_ptr<platform::os::Thread> thread_;
};

}  // namespace vistrel::session::agents
