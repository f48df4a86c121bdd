#include "vistrel/session/walk.h"

#include "sorvel/present/trace.h"
#include "vistrel/timing.h"

namespace vistrel::session {

void Walk::start(std::function<void()> news) {
  walker_ = std::make_unique<eval::agent::Walker>(std::move(news));
}

void Walk::stop() {
  if (in_flight_) in_flight_->cancel->store(true);
  walker_.reset();
}

void Walk::cancel() {
  if (!in_flight_) return;
  in_flight_->cancel->store(true);
  in_flight_->stale = true;
}

void Walk::written(const PortNames& written, bool external) {
  if (!in_flight_) return;
  // A step of the updates lets a slow figure finish the walk that it has begun.
  if (external) in_flight_->cancel->store(true);
  in_flight_->written.insert(written.begin(), written.end());
}

void Walk::send(const Context& context, std::vector<NodeId> wanted) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  in_flight_ = InFlight{cancel, context.evaluator.generation(), context.loads, {}, false};
  walker_->submit({eval::agent::Snapshot::of(context.evaluator), std::move(wanted),
                   context.shared_graph, cancel});
}

void Walk::land(Context& context, Display& display, eval::agent::WalkNews::Node& landed) {
  timing::add(timing::Phase::Evaluate, landed.elapsed);
  if (sorvel::trace::opening()) sorvel::trace::mark("walk landing", landed.elapsed);
  if (!in_flight_ || in_flight_->stale || in_flight_->epoch != landed.generation) return;
  const PortNames& written = in_flight_->written;
  bool cancelled = in_flight_->cancel->load();
  for (eval::MemoRecord& memo : landed.memos) {
    bool refused_by_limit = !written.empty() && is_exhausted(memo.memo.result);
    if (meets(written, memo.reads) || refused_by_limit || display.taken(memo.node)) continue;
    context.evaluator.install(std::move(memo));
  }
  const EvalResult& result = landed.result;
  bool outdated = cancelled && meets(written, landed.reads);
  bool refused_by_limit = !written.empty() && is_exhausted(result);
  if (!outdated && !eval::is_stopped(result) && !refused_by_limit && !display.taken(landed.node)) {
    display.land(landed.node, result);
  }
}

bool Walk::take(Context& context, Display& display, eval::agent::WalkNews news) {
  if (auto* landed = std::get_if<eval::agent::WalkNews::Node>(&news.form)) {
    land(context, display, *landed);
    return false;
  }
  auto& done = std::get<eval::agent::WalkNews::Done>(news.form);
  if (!in_flight_ || in_flight_->epoch != done.generation) return false;
  InFlight walk = *std::exchange(in_flight_, std::nullopt);
  bool interrupted = done.stopped || walk.stale;
  bool redo = interrupted || !walk.written.empty();
  Evaluator& evaluator = context.evaluator;
  if (walk.generation == context.loads) evaluator.tally.merge(done.tally);
  if (!walk.stale) evaluator.adopt_instances(std::move(done.seeded));
  if (!redo && !done.instances.empty()) evaluator.sweep_instances(done.instances);
  if (!walk.cancel->load()) display.release_holds();
  if (redo) context.walk_wanted = true;
  if (interrupted || !context.transitions_due) return false;
  context.transitions_due = false;
  return true;
}

}  // namespace vistrel::session
