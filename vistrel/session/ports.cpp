// The writes of ports from outside the updates: `--set`, controls, and the resets of the footer.
#include <algorithm>

#include "base/format.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/plan/overrides.h"
#include "vistrel-paint/gesture.h"
#include "vistrel/session/session.h"

namespace vistrel::session {

Result<> Session::set_ports(std::span<const std::string> words) {
  std::vector<PortWrite> writes = TRY(sorvel_eval::plan::read_overrides(
      context_.graph, context_.symbols, context_.evaluator, words));
  if (!context_.evaluator.overrides.empty()) {
    context_.evaluator.unset_ports();
    context_.seed_problems = sorvel_eval::eval::seed::seed_ports(
        context_.graph, context_.symbols, context_.order, context_.evaluator);
  }
  for (const auto& [name, value] : writes) {
    // Seeding refused an override that the port does not now hold, and a save must not write it.
    const Symbol* port = context_.symbol(name);
    const Value* held = context_.evaluator.port(name);
    if (!port || !held) continue;
    if (*held == sorvel_eval::eval::seed::promoted_to(context_.evaluator, context_.graph,
                                                      port->port->init, value)) {
      rewrites_.hold(context_, name, value);
    }
  }
  absorb(true);
  return {};
}

void Session::apply_controls(const vistrel_paint::gesture::Asks& asks) {
  if (asks.empty()) return;
  auto writes = vistrel_paint::gesture::resolve(context_.evaluator, context_.graph, asks);
  if (writes) return commit_ports(*std::move(writes));
  if (!writes.error().is_stop()) log::record(log::Level::Error, writes.error().text());
}

void Session::commit_ports(std::vector<PortWrite> writes) {
  if (writes.empty()) return;
  for (auto& [name, value] : writes) {
    value = context_.evaluator.adapt_write(name, std::move(value));
    if (!eval::is_instance_port(name) && !context_.symbol(name)) return;
  }
  std::vector<PortWrite> held = writes;
  if (Result<> committed = context_.evaluator.commit(std::move(writes)); !committed) {
    return log::record(log::Level::Error, committed.error());
  }
  absorb(true);
  for (const auto& [name, value] : held) {
    if (!eval::is_instance_port(name)) rewrites_.hold(context_, name, value);
  }
}

void Session::reset_ports() {
  if (rewrites_.empty()) return;
  std::size_t count = rewrites_.take().size();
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
  for (const Symbol& symbol : context_.symbols) {
    if (!symbol.port || !symbol.port->state || symbol.is_synthetic()) continue;
    if (context_.evaluator.port(symbol.name)) {
      context_.evaluator.unset_port(symbol.name);
      ++count;
    }
  }
  context_.eval_problems.clear();
  reseed_missing();
  log::record(log::Level::Info,
              count == 1 ? std::string("reset 1 state port — state reads its initials")
                         : base::format("reset {} state ports — state reads its initials", count));
}

void Session::retry() {
  if (!retriable()) return;
  context_.evaluator.forget_limit_failures();
  reseed_missing();
}

void Session::reseed_missing() {
  context_.seed_problems = sorvel_eval::eval::seed::seed_missing_ports(
      context_.graph, context_.symbols, context_.order, context_.evaluator);
  // What held the updates may have been the state or the limit that has just gone.
  updates_.clear_troubles();
  updates_.wake();
  updates_.cancel(false);
  walk_.cancel();
  context_.walk_wanted = true;
  context_.transitions_due = true;
}

std::vector<std::string> Session::written_state() const {
  std::vector<std::string> names;
  for (const Symbol& symbol : context_.symbols) {
    if (symbol.port && symbol.port->state && !symbol.is_synthetic() &&
        context_.evaluator.was_written(symbol.name)) {
      names.push_back(symbol.name);
    }
  }
  return names;
}

bool Session::state_dirty() const {
  return !context_.eval_problems.empty() || !written_state().empty();
}

bool Session::retriable() const { return context_.evaluator.has_limit_failures(); }

std::vector<std::string> Session::pending_ports() const { return rewrites_.ports(context_); }

}  // namespace vistrel::session
