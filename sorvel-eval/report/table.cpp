#include "sorvel-eval/report/table.h"

#include <algorithm>
#include <unordered_map>

#include "base/checked.h"
#include "base/match.h"
#include "sorvel-eval/report/cones.h"
#include "sorvel-eval/spell/head.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::table {
namespace {

using sorvel::graph::AgentDef;
using sorvel::graph::Graph;
using sorvel::graph::Op;
using sorvel::graph::Symbol;

/// In the order of `Status`.
constexpr std::string_view status_words[] = {"landed", "interpreted", "hosted",  "compiled",
                                             "held",   "running",     "refused", "deferred"};

template <class Map>
std::optional<typename Map::mapped_type> found(const Map& map, const typename Map::key_type& key) {
  auto entry = map.find(key);
  if (entry == map.end()) return std::nullopt;
  return entry->second;
}

std::size_t range_extent(const value::Range& range) {
  base::Int128 count = base::Int128(range.end) - range.start + range.inclusive;
  return static_cast<std::size_t>(std::clamp<base::Int128>(count, 0, SIZE_MAX));
}

std::size_t entry_extent(const value::MapVal& map, std::size_t i) {
  if (const Value* held = map.held_at(i)) return extent(*held).value_or(0);
  return base::match(
      map.member(i).what, [](const value::Member::Field& field) { return field.space.count(); },
      [](const value::Member::Small& small) { return extent(small.value).value_or(0); },
      [](const auto&) { return std::size_t{0}; });
}

const Value* value_at_hand(const Graph& graph, const eval::Evaluator& evaluator, NodeId node) {
  if (const eval::EvalResult* result = evaluator.peek(node)) return *result ? &**result : nullptr;
  const auto* port = graph.as<Op::Port>(node);
  return port ? evaluator.port(port->name) : nullptr;
}

/// Fills in the status of a node's row, and the sites and the note that go with it.
void state_node(Row& row, const Graph& graph, const eval::Evaluator& evaluator,
                const Facts& facts) {
  const eval::EvalResult* result = evaluator.peek(row.node);
  if (facts.running.contains(row.node)) {
    row.status = Status::Running;
    return;
  }
  if (const eval::EvalError* refusal = result ? eval::refusal_of(*result) : nullptr) {
    row.status = Status::Refused;
    row.note = refusal->message;
    return;
  }
  if (const Value* value = value_at_hand(graph, evaluator, row.node)) {
    row.sites = extent(*value);
    row.status = facts.hosted.contains(row.node) ? Status::Hosted
                 : facts.hosting                 ? Status::Interpreted
                                                 : Status::Landed;
  }
  if (row.status == Status::Interpreted || row.status == Status::Deferred) {
    row.note = found(facts.refusals, row.node);
  }
}

Row node_row(const Cones::Live& live, const Graph& graph, const eval::Evaluator& evaluator,
             const Facts& facts) {
  Row row{.node = live.node,
          .head = spell::head(graph.op(live.node)),
          .display = facts.device.contains(live.node),
          .cone = live.cone,
          .readers = live.readers};
  state_node(row, graph, evaluator, facts);
  if (std::optional<Hosted> hosted = found(facts.hosted, live.node)) {
    row.realization = hosted->engine;
    row.compile = hosted->compile;
    row.runs = hosted->runs;
  }
  return row;
}

std::string_view place_suffix(std::string_view placement) {
  return placement.empty() ? "" : placement == on_the_device ? " (device)" : " (host)";
}

void state_batch(Row& row, const Batch& batch) {
  row.name = batch.title;
  row.head = base::format("{} (line {})", batch.cadence, batch.line);
  row.status = batch.compiled ? Status::Compiled : Status::Interpreted;
  row.runs = batch.runs;
  row.time = batch.step_time;
  row.note = batch.note();
  if (!batch.compiled) return;
  row.realization = base::format("{} {}{}", batch.compiled->target, batch.precision,
                                 place_suffix(batch.placement));
  row.compile = batch.compiled->compile_time;
}

void add_update_rows(std::vector<Row>& rows, std::span<const AgentDef> agents, const Cones& cones,
                     const eval::Evaluator& evaluator, const Facts& facts) {
  auto add = [&](std::size_t index, const Batch& batch) {
    Output output = widest(evaluator, agents[index]);
    Row& row = rows.emplace_back(Row{.node = output.node,
                                     .batch = index,
                                     .sites = output.sites,
                                     .cone = cones.of_update[index]});
    state_batch(row, batch);
    if (std::optional<std::string> problem = found(facts.held, index)) {
      row.status = Status::Held;
      row.note = std::move(problem);
    }
  };
  for (const Batch& batch : facts.batches) {
    if (batch.index < agents.size()) add(batch.index, batch);
  }
  std::vector<std::string> titles = sorvel::graph::titles(agents, SIZE_MAX);
  for (const auto& [index, problem] : facts.held) {
    if (index >= agents.size() || std::ranges::count(facts.batches, index, &Batch::index)) continue;
    add(index, {.title = titles[index], .cadence = "every", .line = agents[index].line});
  }
}

}  // namespace

std::string_view word(Status status) { return status_words[static_cast<std::size_t>(status)]; }

Table build(const Graph& graph, std::span<const Symbol> symbols, std::span<const AgentDef> agents,
            const eval::Evaluator& evaluator, const Facts& facts) {
  std::unordered_map<NodeId, std::string> names;
  for (const Symbol& symbol : symbols) names.try_emplace(symbol.node, symbol.name);

  Cones cones = Cones::measure(graph, symbols, agents);
  Table table;
  table.rows.reserve(cones.live.size() + agents.size());
  for (const Cones::Live& live : cones.live) {
    table.rows.push_back(node_row(live, graph, evaluator, facts));
    table.rows.back().name = found(names, live.node);
  }
  add_update_rows(table.rows, agents, cones, evaluator, facts);
  return table;
}

Output widest(const eval::Evaluator& evaluator, const AgentDef& update) {
  Output output{update.writes.empty() ? NodeId::none() : update.writes.front().node};
  for (const sorvel::graph::NamedNode& write : update.writes) {
    const Value* held = evaluator.port(write.name);
    std::optional<std::size_t> sites = held ? extent(*held) : std::nullopt;
    if (sites > output.sites) output = {write.node, sites};
  }
  return output;
}

std::optional<std::size_t> extent(const Value& value) {
  std::size_t sum = 0;
  switch (value.kind()) {
    case Value::Kind::Array: return value.as_array().count();
    case Value::Kind::Range: return range_extent(value.as_range());
    case Value::Kind::List:
      for (const Value& item : value.as_list()) {
        sum = base::saturating_add(sum, extent(item).value_or(0));
      }
      return sum;
    case Value::Kind::Map:
      for (std::size_t i = 0; i < value.as_map().size(); ++i) {
        sum = base::saturating_add(sum, entry_extent(value.as_map(), i));
      }
      return sum;
    case Value::Kind::View:
    case Value::Kind::Absent: return std::nullopt;
    case Value::Kind::Int:
    case Value::Kind::Real:
    case Value::Kind::Bool:
    case Value::Kind::Str:
    case Value::Kind::Rel:
    case Value::Kind::Frame:
    case Value::Kind::None:
    default: return 1;
  }
}

}  // namespace sorvel_eval::table
