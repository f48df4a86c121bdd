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
  problems_.refresh(context_);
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
  walk_.written(written, external);
  context_.walk_wanted = true;
}

void Session::take_agent_news() {
  while (std::optional<agents::News> news = updates_.poll()) {
    if (updates_.take(context_, *std::move(news))) absorb(false);
  }
}

void Session::take_walk_news() {
  while (std::optional<eval::agent::WalkNews> news = walk_.poll()) {
    if (walk_.take(context_, display_, *std::move(news))) record_transitions();
  }
}

void Session::dispatch() {
  if (!context_.walk_wanted || walk_.in_flight()) return;
  std::vector<NodeId> wanted = display_.wanted();
  context_.walk_wanted = false;
  if (wanted.empty() && !context_.symbol("main")) {
    if (context_.transitions_due) {
      context_.transitions_due = false;
      record_transitions();
    }
    return;
  }
  if (sorvel::trace::opening()) sorvel::trace::at("walk dispatched");
  display_.begin_walk();
  walk_.send(context_, std::move(wanted));
}

}  // namespace vistrel::session
