// Evaluation away from the thread that owns the evaluator: a copy of its tables that can travel,
// and a thread that evaluates nodes on such copies and sends back what it finds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/os/queue.h"
#include "platform/os/thread.h"
#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::eval::agent {

/// The ports, the memo and the settings of an evaluator. It shares the realizer, the custody and
/// the bodies of values, and leaves behind the stop flag, the overrides and the notices.
class Snapshot {
 public:
  static Snapshot of(const Evaluator& evaluator);

  /// A working evaluator, whose tally watches the same nodes from zero. `stop` may be null.
  Evaluator evaluator(StopFlag stop) &&;

 private:
  Evaluator copy_;
};

struct WalkJob {
  Snapshot snapshot;
  std::vector<NodeId> nodes;  ///< In the order in which to evaluate them.
  std::shared_ptr<const Graph> graph;
  StopFlag stop;  ///< Raise it to abandon the walk.
};

/// Both forms carry the generation of the job's snapshot.
struct WalkNews {
  /// One for each node of a job, as soon as it is evaluated.
  struct Node {
    EvalResult result;
    /// The entries that became current since the last news, for `Evaluator::install`.
    std::vector<MemoRecord> memos;
    std::chrono::nanoseconds elapsed;
    Generation generation;
    NodeId node;
    std::vector<std::string> reads;
  };

  /// Ends every job.
  struct Done {
    /// The instances that the walk was the first to read, for `Evaluator::adopt_instances`.
    std::vector<PortWrite> seeded;
    Tally tally;
    /// Every instance that it read, for `Evaluator::sweep_instances`.
    Instances instances;
    Generation generation;
    bool stopped;  ///< Some node answered a stop.
  };

  std::variant<Node, Done> form;
};

/// The thread "materialize". Destroying the walker drops the jobs that have not begun and waits for
/// the node at hand, so raise the job's stop flag first.
class Walker {
 public:
  /// `waker` is called on the walker's thread, after each piece of news is queued.
  explicit Walker(std::function<void()> waker);
  ~Walker();

  /// Neither of these waits.
  void submit(WalkJob job) { jobs_.send(std::move(job)); }
  std::optional<WalkNews> poll() { return news_.try_receive(); }

 private:
  void serve();
  /// False once nobody listens.
  bool walk(WalkJob job);
  bool report(WalkNews news);

  std::function<void()> waker_;
  platform::os::Queue<WalkJob> jobs_;
  platform::os::Queue<WalkNews> news_;
  platform::os::Thread thread_;  ///< Last, so that it is joined before the rest goes.
};

}  // namespace sorvel_eval::eval::agent
