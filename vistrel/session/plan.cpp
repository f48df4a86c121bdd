// Carrying a new plan through a running session, and the registry of kernels for derived nodes.
#include <algorithm>

#include "base/format.h"
#include "platform/os/file.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/plan/read.h"
#include "sorvel-jit/host.h"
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
  sorvel::strategy::Engine engine = value_of(plan_.engine).value_or(sorvel::strategy::Engine::Auto);
  auto width = sorvel_jit::host::run_width(precision);
  if (width && *width != context_.evaluator.width) {
    context_.evaluator.width = *width;
    context_.evaluator.forget_all();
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
    const Symbol* port = context_.symbol(name);
    if (!port || !port->port) {
      log::record(log::Level::Warn,
                  base::format("plan: `ports.{}` is not a port of this document", name));
      continue;
    }
    // As seeding gives it, so that a Real port does not become an Int.
    Value value =
        sorvel_eval::eval::seed::promoted_to(context_.evaluator, context_.graph, port->port->init,
                                             context_.evaluator.adapt_write(name, stated.value));
    context_.evaluator.overrides[name] = value;
    if (Result<> committed = context_.evaluator.commit({{name, std::move(value)}}); !committed) {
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
  context_.walk_wanted = true;
  context_.transitions_due = true;
}

void Session::host_nodes() {
  if (engine_ == sorvel::strategy::Engine::Interpret) {
    nodes_.reset();
  } else {
    nodes_ = std::make_shared<sorvel_jit::nodes::Nodes>(engine_, context_.symbols);
    nodes_->set_labels_with_agents(context_.graph, context_.updates);
  }
  context_.evaluator.realizer = nodes_;
}

void Session::reload_plans_if_changed() {
  if (plan_paths_.empty()) return;
  std::vector<std::string> texts;
  for (const std::string& path : plan_paths_) {
    texts.push_back(platform::os::read_text(path).value_or(""));
  }
  if (texts == plan_texts_) return;
  plan_texts_ = std::move(texts);
  auto refuse = [](const std::string& why) {
    log::record(log::Level::Warn,
                base::format("the plan did not read, and the words in force stand — {}", why));
  };
  Result<sorvel_eval::plan::Plan> read = sorvel_eval::plan::read(plan_paths_);
  if (!read) return refuse(read.error());
  auto merged = sorvel_eval::plan::Plan::merge(*read, strategy_plan_);
  auto width = sorvel_jit::host::run_width(merged.precision ? std::optional(merged.precision->value)
                                                            : std::nullopt);
  if (!width) return refuse(width.error());
  file_plan_ = *std::move(read);
  apply_plan(std::move(merged));
}

}  // namespace vistrel::session
