#include "sorvel-eval/plan/read.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/os/file.h"
#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-eval/plan/json.h"
#include "sorvel-eval/schedule/bounds.h"
#include "sorvel/graph/elaborate/elaborate.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/map.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::plan {
namespace {

namespace graph = sorvel::graph;
namespace strategy = sorvel::strategy;

/// The plan that one source states. The readers' refusals leave out the source's name.
struct Draft {
  std::string source;
  Plan plan{};

  base::Failure refusal(std::string_view why) const { return base::fail("`{}`: {}", source, why); }
};

Result<std::vector<value::MapEntry>> as_map(const Value& value, std::string_view path) {
  if (value.is_map()) return value.as_map().iter();
  return base::fail("`{0}` must be a Map (`{0} = {{ … }}`); the plan's `{0}` is {1}", path,
                    value.type_name());
}

Result<std::vector<std::string>> as_names(const Value& value, std::string_view path) {
  std::vector<std::string> names;
  for (const Value& item : value::items_of(value)) {
    if (!item.is_str()) {
      return base::fail("`{}` takes a list of Str (symbol names); {} {}", path,
                        value.is_list() ? "this list contains" : "this plan gives",
                        item.type_name());
    }
    names.push_back(item.as_str());
  }
  return names;
}

Result<Cadence> as_cadence(const Value& value, std::string_view path) {
  if (std::optional<double> units = schedule::number_of(value)) return Cadence::every(*units);
  if (value.is_str() && value.as_str() == "stop") return Cadence::stop();
  return base::fail(
      "`{0}` must be a number of the clock's units or the string `\"stop\"`; the plan's `{0}` is "
      "{1}",
      path, value.type_name());
}

Result<std::string> as_text(const Value& value, std::string_view path, std::string_view purpose) {
  if (value.is_str()) return value.as_str();
  return base::fail("`{}` must be a Str {}; this plan gives {}", path, purpose, value.type_name());
}

/// What tells the entries of `record` from those of `checkpoint`.
struct OutputKind {
  std::string_view key;
  std::string_view noun;
  std::string_view list;  ///< What the key takes.
  std::string_view keys;  ///< What an entry takes.
  bool samples_names;
};

constexpr OutputKind watch_kind{"record", "watch",
                                "watches, each a Map stating `cadence`, `out` and `names`",
                                "`clock`, `cadence`, `out` and `names`", true};
constexpr OutputKind checkpoint_kind{"checkpoint", "checkpoint",
                                     "checkpoints, each a Map stating `cadence` and `out`",
                                     "`clock`, `cadence` and `out`", false};

Result<Record> as_output(const OutputKind& kind, const Value& value, const std::string& path) {
  std::optional<Cadence> cadence;
  std::optional<std::string> out;
  std::optional<std::string> clock;
  std::optional<std::vector<std::string>> names;
  for (const auto& [key, setting] : TRY(as_map(value, path))) {
    std::string key_path = base::format("{}.{}", path, key);
    if (key == "cadence") {
      cadence = TRY(as_cadence(setting, key_path));
    } else if (key == "out") {
      out = TRY(as_text(setting, key_path, "(a destination)"));
    } else if (key == "clock") {
      clock = TRY(as_text(setting, key_path, "naming a port"));
    } else if (key == "names" && kind.samples_names) {
      names = TRY(as_names(setting, key_path));
    } else {
      return base::fail("a {} takes {}; `{}` is not a key it takes", kind.noun, kind.keys, key);
    }
  }
  auto lacks = [&](std::string_view what) {
    return base::fail("a {} must state {}; `{}` states none", kind.noun, what, path);
  };
  if (!cadence) return lacks("its `cadence`");
  if (!out) return lacks("its `out`");
  if (!names && kind.samples_names) return lacks("the `names` it samples");
  return Record{*cadence, *out, clock, names.value_or(std::vector<std::string>())};
}

Result<std::vector<Record>> as_outputs(const OutputKind& kind, const Value& value) {
  if (!value.is_list() && !value.is_map()) {
    return base::fail("`{}` takes a list of {}; this plan gives {}", kind.key, kind.list,
                      value.type_name());
  }
  std::vector<Record> outputs;
  for (const Value& item : value::items_of(value)) {
    outputs.push_back(TRY(as_output(kind, item, base::format("{}[{}]", kind.key, outputs.size()))));
  }
  return outputs;
}

Result<> read_strategy_word(Draft& draft, std::string_view name, const Value& setting) {
  const strategy::Key* key = strategy::key(name);
  if (!key) {
    return base::fail(
        "`strategy` takes {}; `{}` is not a key it takes — leave it out, or write one of those",
        strategy::key_roster(), name);
  }
  const std::string* word = setting.if_str();
  if (!word) return base::fail("`strategy.{}` takes a literal word: {}", name, key->roster());
  if (name == "engine" && *word == "wgsl") {
    return base::fail(
        "`strategy.engine` takes {}; `wgsl` names a target the device speaks, not an engine — "
        "write `device`",
        key->roster());
  }
  if (!key->word(*word)) {
    return base::fail("`strategy.{}` takes {}; this plan gives \"{}\"", name, key->roster(), *word);
  }
  if (std::optional<Engine> engine = strategy::engine_named(*word)) {
    draft.plan.engine = stated(*engine, draft.source);
  } else if (std::optional<Precision> precision = strategy::precision_named(*word)) {
    draft.plan.precision = stated(*precision, draft.source);
  } else {
    base::unreachable("the table and this match state one roster");
  }
  return {};
}

Result<> read_strategy(Draft& draft, const Value& value) {
  for (const auto& [name, setting] : TRY(as_map(value, "strategy"))) {
    TRY(read_strategy_word(draft, name, setting));
  }
  return {};
}

Result<> read_pace(Draft& draft, const Value& value) {
  std::optional<double> pace = schedule::number_of(value);
  if (!pace || !std::isfinite(*pace) || *pace <= 0) {
    return base::fail("`pace` must be a positive number of firings a second; this plan gives {}",
                      pace ? sorvel::fmt::fmt_f64(*pace) : value.type_name());
  }
  draft.plan.pace = stated(*pace, draft.source);
  return {};
}

Result<> read_ports(Draft& draft, const Value& value) {
  for (const auto& [port, setting] : TRY(as_map(value, "ports"))) {
    draft.plan.ports.emplace_back(port, stated(setting, draft.source));
  }
  return {};
}

Result<> read_until(Draft& draft, const Value& value) {
  for (const std::string& bound : TRY(as_names(value, "until"))) {
    draft.plan.until.push_back(stated(bound, draft.source));
  }
  return {};
}

Result<> read_guard(Draft& draft, const Value& value) {
  for (const std::string& bound : TRY(as_names(value, "guard"))) {
    draft.plan.guard.push_back(stated(bound, draft.source));
  }
  return {};
}

Result<> read_record(Draft& draft, const Value& value) {
  for (const Record& watch : TRY(as_outputs(watch_kind, value))) {
    draft.plan.record.push_back(stated(watch, draft.source));
  }
  return {};
}

Result<> read_checkpoint(Draft& draft, const Value& value) {
  for (const Record& output : TRY(as_outputs(checkpoint_kind, value))) {
    draft.plan.checkpoint.push_back({{output.cadence, output.out, output.clock}, draft.source});
  }
  return {};
}

Result<> read_print(Draft& draft, const Value& value) {
  std::vector<std::string> names = TRY(as_names(value, "print"));
  draft.plan.print = stated(std::move(names), draft.source);
  return {};
}

struct PlanKey {
  std::string_view name;
  Result<> (*read)(Draft&, const Value&);
};

constexpr PlanKey plan_keys[] = {
    {"strategy", read_strategy},     {"pace", read_pace},   {"ports", read_ports},
    {"until", read_until},           {"guard", read_guard}, {"record", read_record},
    {"checkpoint", read_checkpoint}, {"print", read_print},
};

Result<> read_object(Draft& draft, std::string_view text) {
  Value object = TRY(json_value(text));
  if (!object.is_map()) return base::fail("a JSON plan must be one object with the plan's keys");
  for (const auto& [name, setting] : object.as_map().iter()) {
    const PlanKey* key = std::ranges::find(plan_keys, name, &PlanKey::name);
    if (key == std::end(plan_keys)) {
      std::vector<std::string_view> names;
      for (const PlanKey& known : plan_keys) names.push_back(known.name);
      return base::fail("a plan takes {}; `{}` is not a key it takes",
                        sorvel::builtins::backticked(names), name);
    }
    TRY(key->read(draft, setting));
  }
  return {};
}

Result<> read_bindings(Draft& draft, const graph::Graph& graph,
                       std::span<const graph::Symbol> symbols) {
  eval::Evaluator evaluator;
  for (const PlanKey& key : plan_keys) {
    auto symbol = std::ranges::find(symbols, key.name, &graph::Symbol::name);
    if (symbol == symbols.end()) continue;
    eval::EvalResult setting = evaluator.eval_capped(graph, symbol->node);
    if (eval::is_stopped(setting)) base::unreachable("a plan sets no stop atomic");
    if (!setting) return base::fail("`{}`: {}", key.name, setting.error().text());
    TRY(key.read(draft, *setting));
  }
  return {};
}

bool names_json(std::string_view path) {
  return path.ends_with(".json") && path != ".json" && !path.ends_with("/.json");
}

Result<Plan> read_file(const std::string& path) {
  Draft draft{base::utf8::make_valid(path)};
  Result<std::string> text = platform::os::read_text(path);
  if (!text) return draft.refusal(text.error());

  if (names_json(path)) return read_json(path, *text);

  auto workspace = graph::workspace::gather(path, *text);
  graph::Graph graph;
  auto elaborated = graph::elaborate::elaborate(workspace, graph);
  const auto& faults = workspace.diags.empty() ? elaborated.diagnostics : workspace.diags;
  if (!faults.empty()) {
    return base::fail("the plan `{}` did not elaborate — line {}: {}", draft.source,
                      faults.front().line, faults.front().message);
  }
  Result<> read = read_bindings(draft, graph, elaborated.symbols);
  if (!read) return draft.refusal(read.error());
  return std::move(draft.plan);
}

}  // namespace

Result<Plan> read(std::span<const std::string> paths) {
  Plan merged;
  for (const std::string& path : paths) {
    Plan later = TRY(read_file(path));
    TRY(later.check_destinations());
    merged = Plan::merge(std::move(merged), std::move(later));
  }
  return merged;
}

Result<Plan> read_json(std::string_view source, std::string_view text) {
  Draft draft{base::utf8::make_valid(source)};
  Result<> read = read_object(draft, text);
  if (!read) return draft.refusal(read.error());
  return std::move(draft.plan);
}

Result<Plan> strategy_overrides(std::span<const std::string> words) {
  Draft draft{"--strategy"};
  for (std::string_view word : words) {
    std::size_t equals = word.find('=');
    if (equals == word.npos) {
      return base::fail("`--strategy` takes `KEY=VALUE`; `{}` has no `=`", word);
    }
    std::string_view key = base::trim(word.substr(0, equals));
    std::string_view setting = base::trim(word.substr(equals + 1));
    if (key.empty() || setting.empty()) {
      return base::fail("`--strategy` takes a nonempty `KEY=VALUE`; `{}` does not state both",
                        word);
    }
    Result<> read = read_strategy_word(draft, key, Value::str(std::string(setting)));
    if (!read) return draft.refusal(read.error());
  }
  return std::move(draft.plan);
}

}  // namespace sorvel_eval::plan
