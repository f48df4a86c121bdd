// Where the workers' answers come back: each turn takes in what has arrived, and sends the next
// background walk.
#include <algorithm>

#include "sorvel/present/trace.h"
#include "vistrel/session/session.h"
#include "vistrel/timing.h"

namespace vistrel::session {
void Session::pump() {
  absorb(true);
  take_agent_news();
  take_walk_news();
  refresh_results();
  if (sorvel_jit::nodes::Nodes* nodes = plans_.nodes()) {
    for (std::string& line : nodes->drain_news()) log::record(log::Level::Info, std::move(line));
  }
  dispatch();
}

void Session::absorb(bool external) {
  PortNames written = context_.evaluator.take_fresh_writes();
  if (written.empty()) return;
  updates_.written(written, external);
  display_.hold_written(written);
  if (in_flight_) {
    // A step of the updates lets a slow figure finish the walk that it has begun.
    if (external) in_flight_->cancel->store(true);
    in_flight_->written.insert(written.begin(), written.end());
  }
  context_.walk_wanted = true;
}

void Session::take_agent_news() {
  while (std::optional<agents::News> news = updates_.poll()) {
    if (updates_.take(context_, *std::move(news))) absorb(false);
  }
}

void Session::take_walk_news() {
  while (std::optional<eval::agent::WalkNews> news = walker_->poll()) {
    if (auto* landed = std::get_if<eval::agent::WalkNews::Node>(&news->form)) {
      timing::add(timing::Phase::Evaluate, landed->elapsed);
      if (sorvel::trace::opening()) sorvel::trace::mark("walk landing", landed->elapsed);
      if (!in_flight_ || in_flight_->stale || in_flight_->epoch != landed->generation) continue;
      const PortNames& written = in_flight_->written;
      bool cancelled = in_flight_->cancel->load();
      for (eval::MemoRecord& memo : landed->memos) {
        bool refused_by_limit = !written.empty() && is_exhausted(memo.memo.result);
        if (meets(written, memo.reads) || refused_by_limit || display_.taken(memo.node)) {
          continue;
        }
        context_.evaluator.install(std::move(memo));
      }
      const EvalResult& result = landed->result;
      bool outdated = cancelled && meets(written, landed->reads);
      bool refused_by_limit = !written.empty() && is_exhausted(result);
      if (!outdated && !eval::is_stopped(result) && !refused_by_limit &&
          !display_.taken(landed->node)) {
        display_.land(landed->node, result);
      }
      continue;
    }
    auto& done = std::get<eval::agent::WalkNews::Done>(news->form);
    if (!in_flight_ || in_flight_->epoch != done.generation) continue;
    model::InFlight walk = *std::exchange(in_flight_, std::nullopt);
    bool interrupted = done.stopped || walk.stale;
    bool redo = interrupted || !walk.written.empty();
    if (walk.generation == context_.loads) context_.evaluator.tally.merge(done.tally);
    if (!walk.stale) context_.evaluator.adopt_instances(std::move(done.seeded));
    if (!redo && !done.instances.empty()) context_.evaluator.sweep_instances(done.instances);
    if (!walk.cancel->load()) {
      display_.release_holds();
    }
    if (redo) context_.walk_wanted = true;
    if (!interrupted && context_.transitions_due) {
      context_.transitions_due = false;
      record_transitions();
    }
  }
}

void Session::refresh_results() {
  for (const Symbol& symbol : context_.symbols) {
    if (const EvalResult* current =
            context_.evaluator.verify_current(context_.graph, symbol.node)) {
      results_.insert_or_assign(symbol.name, *current);
    } else if (!context_.evaluator.peek(symbol.node)) {
      results_.erase(symbol.name);
    }
  }
}

void Session::dispatch() {
  if (!context_.walk_wanted || in_flight_) return;
  std::vector<NodeId> wanted = display_.wanted();
  context_.walk_wanted = false;
  if (wanted.empty() && !context_.symbol("main")) {
    if (context_.transitions_due) {
      context_.transitions_due = false;
      record_transitions();
    }
    return;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (sorvel::trace::opening()) sorvel::trace::at("walk dispatched");
  display_.begin_walk();
  in_flight_ = model::InFlight{cancel, context_.evaluator.generation(), context_.loads, {}, false};
  walker_->submit({eval::agent::Snapshot::of(context_.evaluator), std::move(wanted),
                   context_.shared_graph, cancel});
}

}  // namespace vistrel::session
