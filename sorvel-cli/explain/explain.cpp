#include "sorvel-cli/explain/explain.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "base/text.h"
#include "sorvel/kernel/admit.h"
#include "sorvel/kernel/cuts.h"
#include "sorvel/kernel/lower/lower.h"

namespace sorvel_cli::explain {
namespace {

namespace graph = sorvel::graph;
namespace kernel = sorvel::kernel;
namespace spell = sorvel_eval::spell;
using graph::NodeId;

/// A host that has the values of the other bindings, and could supply whatever has the kind of a
/// field or a single site. So each binding is compiled from its own formula alone, as a host that
/// has computed what it reads would compile it, and the report grows with the document.
class HeldByKind final : public kernel::Held {
 public:
  HeldByKind(const graph::Graph& graph, const std::unordered_set<NodeId>& bindings)
      : graph_(graph), bindings_(bindings) {}

  std::optional<Shape> in_hand(NodeId node) override {
    return bindings_.contains(node) ? materialize(node) : std::nullopt;
  }

  std::optional<Shape> materialize(NodeId node) override {
    const graph::kind::Kind* kind = graph_.kind(node);
    const auto* field = kind ? kind->as<graph::kind::Case::Elem>() : nullptr;
    if (!field) return std::nullopt;
    return Shape{field->elem, field->rank};
  }

 private:
  const graph::Graph& graph_;
  const std::unordered_set<NodeId>& bindings_;
};

}  // namespace

Explainer::Explainer(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                     std::span<const graph::AgentDef> updates)
    : graph_(graph),
      symbols_(symbols),
      updates_(updates),
      names_(spell::Provenance::read(symbols, updates).names) {
  for (const graph::Symbol& symbol : symbols) {
    if (!symbol.port) bindings_.insert(symbol.node);
  }
}

std::string Explainer::kind_of(NodeId node) const {
  const graph::kind::Kind* kind = graph_.kind(node);
  return (kind ? *kind : graph::kind::Kind{}).to_string();
}

std::vector<std::string> Explainer::ports_read(std::span<const NodeId> roots) {
  std::set<std::string> ports;
  for (NodeId root : roots) {
    auto read = graph::ports_in_cone(graph_, root, port_memo_);
    ports.insert(read->begin(), read->end());
  }
  return {ports.begin(), ports.end()};
}

Entry Explainer::binding(const graph::Symbol& symbol) {
  Entry entry{.name = symbol.name, .line = symbol.line, .kind = kind_of(symbol.node)};
  if (symbol.port) return entry;

  entry.ports = ports_read({&symbol.node, 1});
  HeldByKind host(graph_, bindings_);
  std::vector<kernel::lower::Cut> cuts = kernel::cut_cone(graph_, symbol.node, host);
  for (const kernel::lower::Cut& cut : cuts) {
    entry.cuts.push_back(spell::spell(graph_, names_, cut.node));
  }
  for (const kernel::spec::TargetWords& lane : kernel::spec::target_words) {
    entry.lanes.push_back({lane.column, kernel::admit::cone_widths(graph_, symbols_, lane.target,
                                                                   symbol.name, cuts)});
  }
  return entry;
}

Entry Explainer::update(const graph::AgentDef& update) {
  Entry entry{.is_update = true, .name = base::replace_all(update.ports, ",", ", ")};
  entry.line = update.line;

  std::vector<NodeId> roots = kernel::lower::kernel_guard(graph_, update);
  for (NodeId conjunct : roots) entry.guard.push_back(spell::spell(graph_, names_, conjunct));
  std::vector<std::string> kinds;
  for (const auto& [port, value] : update.writes) {
    roots.push_back(value);
    kinds.push_back(kind_of(value));
  }
  entry.kind = base::join(kinds, ", ");
  entry.ports = ports_read(roots);

  const auto& [port, value] = update.writes.front();
  for (const kernel::spec::TargetWords& lane : kernel::spec::target_words) {
    entry.lanes.push_back(
        {lane.column,
         kernel::admit::step_widths(graph_, symbols_, updates_, lane.target, port, update.line)});
  }
  return entry;
}

std::vector<Entry> Explainer::all() {
  std::vector<Entry> entries;
  for (const graph::Symbol& symbol : symbols_) {
    if (!symbol.is_synthetic()) entries.push_back(binding(symbol));
  }
  for (const graph::AgentDef& each : updates_) entries.push_back(update(each));
  std::ranges::stable_sort(entries, {}, &Entry::line);
  return entries;
}

}  // namespace sorvel_cli::explain
