// Carrying a new plan through a running session, and the registry of kernels for derived nodes.
#include <algorithm>

#include "base/format.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-jit/host/kernels.h"
#include "sorvel/graph/strategy.h"
#include "sorvel/value/width.h"
#include "vistrel/session/session.h"

namespace vistrel::session {
namespace {

template <class T>
std::optional<T> value_of(const std::optional<sorvel_eval::plan::Stated<T>>& stated) {
  return stated ? std::optional(stated->value) : std::nullopt;
}

const Value* stated_port(const sorvel_eval::plan::Plan& plan, std::string_view name) {
  auto found = std::ranges::find(plan.ports, name, [](const auto& entry) { return entry.first; });
  return found == plan.ports.end() ? nullptr : &found->second.value;
}

}  // namespace

void Session::apply_plan(sorvel_eval::plan::Plan plan) {
  sorvel_eval::plan::Plan old = std::exchange(plan_, std::move(plan));
  std::optional<sorvel::kernel::spec::Width> precision = value_of(plan_.precision);
  sorvel::strategy::Engine engine = value_of(plan_.engine).value_or(sorvel::strategy::automatic);
  auto width = sorvel_jit::host::run_width(precision);
  if (width && *width != evaluator_.width) {
    evaluator_.width = *width;
    evaluator_.forget_all();
  }
  bool recompiled = precision != precision_ || engine != engine_;
  precision_ = precision;
  engine_ = engine;
  if (recompiled) {
    host_nodes();
    log::record(
        log::Level::Info,
        base::format(
            "plan: engine \"{}\"{}", sorvel::strategy::spelling(engine),
            precision ? base::format(", floor {}", sorvel::kernel::spec::name(*precision)) : ""));
  }

  // Each port that the plan changes is its own batch, so that a refused one leaves the others.
  // As at the start, a value of the plan is not written back into the text.
  bool wrote = false;
  for (const auto& [name, stated] : plan_.ports) {
    const Value* before = stated_port(old, name);
    if (before && *before == stated.value) continue;
    const Symbol* port = symbol(name);
    if (!port || !port->port) {
      log::record(log::Level::Warn,
                  base::format("plan: `ports.{}` is not a port of this document", name));
      continue;
    }
    // As seeding gives it, so that a Real port does not become an Int.
    Value value = sorvel_eval::eval::seed::promoted_to(evaluator_, graph_, port->port->init,
                                                       evaluator_.adapt_write(name, stated.value));
    evaluator_.overrides[name] = value;
    if (Result<> committed = evaluator_.commit({{name, std::move(value)}}); !committed) {
      log::record(log::Level::Warn, base::format("plan: `ports.{}`: {}", name, committed.error()));
      continue;
    }
    wrote = true;
    log::record(log::Level::Info, base::format("plan: {} written", name));
  }
  if (wrote) absorb(true);

  if (value_of(old.pace) != value_of(plan_.pace)) schedule_.reset();
  cancel_pass(true);
  if (recompiled) host_agents();
  cancel_walk();
  wake_agents_ = true;
  walk_wanted_ = true;
  transitions_due_ = true;
}

void Session::host_nodes() {
  if (engine_ == sorvel::kernel::spec::Target::Evaluator) {
    nodes_.reset();
  } else {
    nodes_ = std::make_shared<sorvel_jit::nodes::Nodes>(engine_, symbols_);
    nodes_->set_labels_with_agents(graph_, agent_defs_);
  }
  evaluator_.realizer = nodes_;
}

}  // namespace vistrel::session
