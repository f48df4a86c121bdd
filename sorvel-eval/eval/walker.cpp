#include "sorvel-eval/eval/walker.h"

#include "sorvel-eval/eval/tables.h"

namespace sorvel_eval::eval::agent {
namespace {

/// Empties the journal.
std::vector<MemoRecord> take_new_entries(Evaluator& evaluator) {
  Tables& tables = evaluator.tables();
  std::vector<MemoRecord> records;
  for (NodeId node : std::exchange(*tables.journal, {})) {
    records.push_back({node, *tables.memo(node), evaluator.reads(node)});
  }
  return records;
}

std::vector<PortWrite> instances_seeded(const Evaluator& evaluator, const PortValues& before) {
  std::vector<PortWrite> seeded;
  for (const auto& [serial, names] : evaluator.tables().instance_reads) {
    for (const std::string& name : names) {
      const Value* value = evaluator.port(name);
      if (value && !before.contains(name)) seeded.emplace_back(name, *value);
    }
  }
  return seeded;
}

}  // namespace

Snapshot Snapshot::of(const Evaluator& evaluator) {
  Snapshot snapshot;
  Evaluator& copy = snapshot.copy_;
  // What the evaluator knows, and none of the bookkeeping of its requests.
  // NOLINTNEXTLINE(cppcoreguidelines-slicing)
  static_cast<Knowledge&>(copy.tables()) = evaluator.tables();
  copy.take_fresh_writes();
  copy.realizer = evaluator.realizer;
  copy.custody = evaluator.custody;
  copy.width = evaluator.width;
  copy.step_ceiling = evaluator.step_ceiling;
  for (const auto& [node, count] : evaluator.tally.counts) copy.tally.counts.try_emplace(node);
  return snapshot;
}

Evaluator Snapshot::evaluator(StopFlag stop) && {
  copy_.stop = std::move(stop);
  return std::move(copy_);
}

Walker::Walker(std::function<void()> waker)
    : waker_(std::move(waker)), thread_("materialize", [this] { serve(); }) {}

Walker::~Walker() {
  news_.close();
  jobs_.close();
}

void Walker::serve() {
  while (std::optional<WalkJob> job = jobs_.receive()) {
    if (!walk(*std::move(job))) return;
  }
}

bool Walker::walk(WalkJob job) {
  using Clock = std::chrono::steady_clock;
  Evaluator evaluator = std::move(job.snapshot).evaluator(job.stop);
  evaluator.tables().journal.emplace();
  Generation generation = evaluator.generation();
  PortValues before = evaluator.port_values();
  bool stopped = false;
  for (NodeId node : job.nodes) {
    Clock::time_point start = Clock::now();
    EvalResult result = evaluator.eval(*job.graph, node);
    std::chrono::nanoseconds elapsed = Clock::now() - start;
    stopped |= is_stopped(result);
    if (!report({WalkNews::Node{std::move(result), take_new_entries(evaluator), elapsed, generation,
                                node, evaluator.reads(node)}})) {
      return false;
    }
  }
  return report(
      {WalkNews::Done{instances_seeded(evaluator, before), std::move(evaluator.tally),
                      std::move(evaluator.tables().instance_reads), generation, stopped}});
}

bool Walker::report(WalkNews news) {
  if (!news_.send(std::move(news))) return false;
  waker_();
  return true;
}

}  // namespace sorvel_eval::eval::agent
