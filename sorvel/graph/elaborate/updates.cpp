#include "sorvel/graph/elaborate/updates.h"

#include <unordered_set>

#include "sorvel/graph/strategy.h"

namespace sorvel::graph::elaborate {
namespace {

using ast::Expr;
using lower::Line;
using lower::Lowerer;
using scope::Scope;

Result<> check_target(const scope::DocCtx& root, std::string_view name) {
  const ast::Item* item = root.def(name);
  if (!item || !scope::is_value(*item))
    return base::fail("the update target `{0}` is not declared — declare it `state {0} = …`", name);
  if (!scope::is_port(*item)) {
    return base::fail(
        "the update target `{0}` is derived — only ports can be written (A1); "
        "declare it `state {0} = …`, or `port {0} = …` to keep its value",
        name);
  }
  return {};
}

/// Lowers every write into `agent`, and answers whether all of them may be made.
bool lower_writes(Lowerer& lowerer, const ast::AgentAst& update, AgentDef& agent) {
  const Scope top_level;
  const Scope body = lowerer.locals.frame(update.locals, top_level, update.line);
  bool passed = true;
  std::unordered_set<std::string_view> written;
  for (const auto& [target, value] : update.writes) {
    Line line = scope::line_of(*value, update.line);
    if (Result<> writable = check_target(lowerer.context.root(), target); !writable) {
      lowerer.context.diag(line, writable.error());
      passed = false;
    }
    if (!written.insert(target).second) {
      lowerer.context.diag(line, "a batch writes a port at most once — `{}` appears twice (A3)",
                           target);
      passed = false;
    }
    agent.writes.push_back({target, lowerer.lower(*value, body, line)});
    agent.write_lines.push_back(line);
  }
  agent.ports = base::join(agent.writes, ",", [](const NamedNode& write) { return write.name; });
  return passed;
}

Result<> set_strategy(const ast::NamedExpr& entry, AgentDef& agent) {
  const strategy::Key* key = strategy::key(entry.name);
  if (!key)
    return base::fail("an update's configuration takes {}; `{}` is not among them",
                      strategy::zone_roster(), entry.name);
  if (!key->zone) {
    return base::fail(
        "`{}` is set by the runner over the whole run rather than by the document; an agent's zone "
        "takes {}",
        entry.name, strategy::zone_roster());
  }
  const auto* word = entry.value->as<Expr::String>();
  if (!word) return base::fail("`{}` takes a literal word: {}", entry.name, key->roster());

  // `precision` is the one key that a document sets.
  auto floor = strategy::precision_named(word->text);
  if (!floor)
    return base::fail("`{}` takes a floor, {}; \"{}\" is none of them", entry.name, key->roster(),
                      word->text);
  agent.precision = floor;
  return {};
}

/// Reads the configurations into `agent`, and answers whether all of them are sound.
bool configure(Lowerer& lowerer, const ast::AgentAst& update, AgentDef& agent) {
  bool passed = true;
  auto report = [&](std::string_view message) {
    lowerer.context.diag(update.line, message);
    passed = false;
  };
  for (const ast::ExprPointer& config : update.configs) {
    const auto* map = config->as<Expr::Map>();
    if (!map) {
      report("an update's configuration must be a Map literal — `: { precision: \"f64\" }`");
      continue;
    }
    for (const ast::NamedExpr& entry : map->entries) {
      if (Result<> set = set_strategy(entry, agent); !set) report(set.error());
    }
  }
  return passed;
}

}  // namespace

std::optional<AgentDef> lower_update(Lowerer& lowerer, const ast::AgentAst& update) {
  AgentDef agent = {.note = update.guard_text, .doc = update.doc, .line = update.line};

  Line period_line = scope::line_of(*update.period, update.line);
  agent.period = lowerer.lower(*update.period, Scope(), period_line);
  lowerer.holds.hold_period(agent.period, period_line);
  if (update.guard) {
    Line guard_line = scope::line_of(*update.guard, update.line);
    agent.guard = lowerer.lower(*update.guard, Scope(), guard_line);
    lowerer.holds.hold_guard(*agent.guard, guard_line);
  }

  bool writable = lower_writes(lowerer, update, agent);
  bool configured = configure(lowerer, update, agent);
  if (!writable || !configured) return std::nullopt;
  return agent;
}

}  // namespace sorvel::graph::elaborate
