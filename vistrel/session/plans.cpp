#include "vistrel/session/plans.h"

#include <algorithm>

#include "base/format.h"
#include "platform/os/file.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/plan/read.h"
#include "sorvel-jit/engine.h"
#include "sorvel-jit/host/kernels.h"
#include "sorvel/graph/strategy.h"
#include "sorvel/value/width.h"
#include "vistrel/log.h"

namespace vistrel::session {
namespace {

namespace plan = sorvel_eval::plan;

template <class T>
std::optional<T> value_of(const std::optional<plan::Stated<T>>& stated) {
  return stated ? std::optional(stated->value) : std::nullopt;
}

const Value* stated_port(const plan::Plan& plan, std::string_view name) {
  auto found = std::ranges::find(plan.ports, name, [](const auto& entry) { return entry.first; });
  return found == plan.ports.end() ? nullptr : &found->second.value;
}

std::vector<std::string> read_texts(std::span<const std::string> paths) {
  std::vector<std::string> texts;
  for (const std::string& path : paths) texts.push_back(platform::os::read_text(path).value_or(""));
  return texts;
}

}  // namespace

Result<Plans> Plans::read(std::span<const std::string> paths,
                          std::span<const std::string> strategy) {
  Plans plans;
  plan::Plan file_plan = TRY(plan::read(paths));
  plans.strategy_plan_ = TRY(plan::strategy_overrides(strategy));
  plans.plan_ = plan::Plan::merge(file_plan, plans.strategy_plan_);
  plans.paths_.assign(paths.begin(), paths.end());
  plans.precision_ = value_of(plans.plan_.precision);
  plans.engine_ = plans.plan_.engine ? plans.plan_.engine->value : sorvel::strategy::automatic;
  TRY(sorvel_jit::engine::load(plans.engine_));
  return plans;
}

void Plans::keep_texts() { texts_ = read_texts(paths_); }

std::optional<plan::Plan> Plans::reread() {
  if (paths_.empty()) return std::nullopt;
  std::vector<std::string> texts = read_texts(paths_);
  if (texts == texts_) return std::nullopt;
  texts_ = std::move(texts);
  auto refuse = [](const std::string& why) {
    log::record(log::Level::Warn,
                base::format("the plan did not read, and the words in force stand — {}", why));
    return std::nullopt;
  };
  Result<plan::Plan> read = plan::read(paths_);
  if (!read) return refuse(read.error());
  plan::Plan merged = plan::Plan::merge(*read, strategy_plan_);
  auto width = sorvel_jit::host::run_width(value_of(merged.precision));
  if (!width) return refuse(width.error());
  return merged;
}

Plans::Adopted Plans::adopt(Context& context, plan::Plan plan) {
  plan::Plan old = std::exchange(plan_, std::move(plan));
  std::optional<sorvel::kernel::spec::Width> precision = value_of(plan_.precision);
  sorvel::strategy::Engine engine =
      plan_.engine ? plan_.engine->value : sorvel::strategy::automatic;
  auto width = sorvel_jit::host::run_width(precision);
  if (width && *width != context.evaluator.width) {
    context.evaluator.width = *width;
    context.evaluator.forget_all();
  }
  bool recompiled = precision != precision_ || engine != engine_;
  precision_ = precision;
  engine_ = engine;
  if (recompiled) {
    host_nodes(context);
    log::record(
        log::Level::Info,
        base::format(
            "plan: engine \"{}\"{}", sorvel::strategy::spelling(engine),
            precision ? base::format(", floor {}", sorvel::kernel::spec::name(*precision)) : ""));
  }
  bool pace_changed = value_of(old.pace) != value_of(plan_.pace);
  return {std::move(old), recompiled, pace_changed};
}

bool Plans::write_ports(Context& context, const plan::Plan& old) const {
  // As at the start, a value of the plan is not written back into the text.
  Evaluator& evaluator = context.evaluator;
  bool wrote = false;
  for (const auto& [name, stated] : plan_.ports) {
    const Value* before = stated_port(old, name);
    if (before && *before == stated.value) continue;
    const Symbol* port = context.symbol(name);
    if (!port || !port->port) {
      log::record(log::Level::Warn,
                  base::format("plan: `ports.{}` is not a port of this document", name));
      continue;
    }
    // As seeding gives it, so that a Real port does not become an Int.
    Value value = sorvel_eval::eval::seed::promoted_to(evaluator, context.graph, port->port->init,
                                                       evaluator.adapt_write(name, stated.value));
    evaluator.overrides[name] = value;
    if (Result<> committed = evaluator.commit({{name, std::move(value)}}); !committed) {
      log::record(log::Level::Warn, base::format("plan: `ports.{}`: {}", name, committed.error()));
      continue;
    }
    wrote = true;
    log::record(log::Level::Info, base::format("plan: {} written", name));
  }
  return wrote;
}

void Plans::host_nodes(Context& context) {
  if (engine_ == sorvel::kernel::spec::Target::Evaluator) {
    nodes_.reset();
  } else {
    nodes_ = std::make_shared<sorvel_jit::nodes::Nodes>(engine_, context.symbols);
    nodes_->set_labels_with_agents(context.graph, context.updates);
  }
  context.evaluator.realizer = nodes_;
}

}  // namespace vistrel::session
