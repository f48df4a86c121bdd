// The writes of ports from outside the updates: `--set`, controls, and the resets of the footer.
#include <algorithm>

#include "base/format.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/plan/overrides.h"
#include "vistrel-paint/gesture.h"
#include "vistrel/session/session.h"

namespace vistrel::session {

Result<> Session::set_ports(std::span<const std::string> words) {
  std::vector<PortWrite> writes =
      TRY(sorvel_eval::plan::read_overrides(graph_, symbols_, evaluator_, words));
  if (!evaluator_.overrides.empty()) {
    evaluator_.unset_ports();
    seed_problems_ = sorvel_eval::eval::seed::seed_ports(graph_, symbols_, elab_names_, evaluator_);
  }
  for (const auto& [name, value] : writes) {
    // Seeding refused an override that the port does not now hold, and a save must not write it.
    const Symbol* port = symbol(name);
    const Value* held = evaluator_.port(name);
    if (!port || !held) continue;
    if (*held ==
        sorvel_eval::eval::seed::promoted_to(evaluator_, graph_, port->port->init, value)) {
      hold_rewrite(name, value);
    }
  }
  absorb(true);
  return {};
}

void Session::apply_controls(const vistrel_paint::gesture::Asks& asks) {
  if (asks.empty()) return;
  auto writes = vistrel_paint::gesture::resolve(evaluator_, graph_, asks);
  if (writes) return commit_ports(*std::move(writes));
  if (!writes.error().is_stop()) log::record(log::Level::Error, writes.error().text());
}

void Session::commit_ports(std::vector<PortWrite> writes) {
  if (writes.empty()) return;
  for (auto& [name, value] : writes) {
    value = evaluator_.adapt_write(name, std::move(value));
    if (!eval::is_instance_port(name) && !symbol(name)) return;
  }
  std::vector<PortWrite> held = writes;
  if (Result<> committed = evaluator_.commit(std::move(writes)); !committed) {
    return log::record(log::Level::Error, committed.error());
  }
  absorb(true);
  for (const auto& [name, value] : held) {
    if (!eval::is_instance_port(name)) hold_rewrite(name, value);
  }
}

void Session::reset_ports() {
  if (pending_.empty()) return;
  std::size_t count = std::exchange(pending_, {}).size();
  log::record(
      log::Level::Info,
      count == 1
          ? std::string("discarded 1 pending rewrite — the document reads the disk")
          : base::format("discarded {} pending rewrites — the document reads the disk", count));
  reload();
}

void Session::reset_state() {
  if (!state_dirty()) return;
  std::size_t count = 0;
  for (const Symbol& symbol : symbols_) {
    if (!symbol.port || !symbol.port->state || symbol.is_synthetic()) continue;
    if (evaluator_.port(symbol.name)) {
      evaluator_.unset_port(symbol.name);
      ++count;
    }
  }
  eval_problems_.clear();
  reseed_missing();
  log::record(log::Level::Info,
              count == 1 ? std::string("reset 1 state port — state reads its initials")
                         : base::format("reset {} state ports — state reads its initials", count));
}

void Session::retry() {
  if (!retriable()) return;
  evaluator_.forget_limit_failures();
  reseed_missing();
}

void Session::reseed_missing() {
  seed_problems_ =
      sorvel_eval::eval::seed::seed_missing_ports(graph_, symbols_, elab_names_, evaluator_);
  // What held the updates may have been the state or the limit that has just gone.
  for (AgentRt& agent : agents_) agent.trouble.reset();
  wake_agents_ = true;
  cancel_pass(false);
  cancel_walk();
  walk_wanted_ = true;
  transitions_due_ = true;
}

std::vector<std::string> Session::written_state() const {
  std::vector<std::string> names;
  for (const Symbol& symbol : symbols_) {
    if (symbol.port && symbol.port->state && !symbol.is_synthetic() &&
        evaluator_.was_written(symbol.name)) {
      names.push_back(symbol.name);
    }
  }
  return names;
}

bool Session::state_dirty() const { return !eval_problems_.empty() || !written_state().empty(); }

bool Session::retriable() const { return evaluator_.has_limit_failures(); }

std::vector<std::string> Session::pending_ports() const {
  std::vector<std::string> names;
  for (const Symbol& symbol : symbols_) {
    if (pending_.contains(symbol.name)) names.push_back(symbol.name);
  }
  return names;
}

}  // namespace vistrel::session
