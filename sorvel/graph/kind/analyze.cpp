#include "sorvel/graph/kind/analyze.h"

#include <algorithm>

#include "base/format.h"
#include "sorvel/graph/kind/pass.h"

namespace sorvel::graph::kind {
namespace {

/// Beyond one round for each port, through which a kind may have to travel.
constexpr std::size_t spare_rounds = 4;

/// A port that states no fiber, and what updates write to it.
struct WrittenPort {
  const Symbol* symbol;
  std::vector<NodeId> writes;
};

/// Whether the port states what it holds as a fiber, and not only what its containers hold.
bool states_fiber(const Graph& graph, const PortSym& port) {
  return port.stated && !graph.stated(*port.stated).fit.of_contents();
}

std::vector<WrittenPort> unstated_written_ports(const Graph& graph, std::span<const Symbol> symbols,
                                                std::span<const AgentDef> agents) {
  std::unordered_map<std::string_view, std::vector<NodeId>> writes;
  for (const AgentDef& agent : agents) {
    for (const NamedNode& write : agent.writes) writes[write.name].push_back(write.node);
  }
  std::vector<WrittenPort> ports;
  for (const Symbol& symbol : symbols) {
    if (!symbol.port || states_fiber(graph, *symbol.port)) continue;
    if (auto found = writes.find(symbol.name); found != writes.end()) {
      ports.push_back({&symbol, found->second});
    }
  }
  return ports;
}

/// Widens each port by what is written to it until nothing changes; false if that never comes.
bool settle(PortKinds& kinds, const Graph& graph, const SymbolIndex& symbols,
            std::span<const WrittenPort> ports) {
  for (std::size_t round = 0; round < ports.size() + spare_rounds; ++round) {
    Pass pass(graph, symbols, kinds, Pass::Reach::Document);
    PortKinds fresh;
    for (const WrittenPort& port : ports) {
      Kind held = pass.kind_of(port.symbol->port->init);
      for (NodeId write : port.writes) {
        Kind written = pass.kind_of(write);
        held = written.is_unknown() ? Kind{} : meet(held, written).value_or(Kind{});
      }
      fresh.insert_or_assign(port.symbol->name, std::move(held));
    }
    if (fresh == kinds) return true;
    kinds = std::move(fresh);
  }
  return false;
}

std::size_t write_line(const AgentDef& agent, std::size_t write) {
  return write < agent.write_lines.size() ? agent.write_lines[write] : agent.line;
}

/// A write that does not meet the stated fiber at all is left to the hold that commits it.
void check_write(Pass& pass, const AgentDef& agent, WriteAt at, const fit::Stated& stated) {
  const NamedNode& write = agent.writes[at.write];
  Kind kind = pass.kind_of(write.node);
  const auto* written = kind.as<Case::Elem>();
  if (!written) return;
  std::size_t line = write_line(agent, at.write);
  auto refuse = [&](std::string_view why) {
    std::string message = base::format(
        "a write must fit the fiber its port states (R:stated-fiber); `{}` states `{}`{}",
        write.name, stated.text, why);
    pass.refuse_write(at, write.node, {line, std::move(message)});
  };
  const fit::Fit& fit = stated.fit;
  if (fit.rank && *fit.rank != written->rank) {
    refuse(
        base::format(", which is rank {}, and this write stands at rank {} — state the rank the "
                     "write holds, or write the value at the rank the port states",
                     *fit.rank, written->rank));
  } else if (std::optional<value::Elem> met = meet_elem(fit.fiber, written->elem);
             fit.one_of.empty() && met && *met != fit.fiber) {
    refuse(
        base::format(" and this write is a `{}` — state the wider fiber at the declaration, or "
                     "write the value in the one the port states",
                     written->elem.fmt()));
  }
}

/// A write to a port that states what its containers hold is refused in the words of the hold that
/// would commit it, where the write's kind shows that it cannot fit.
void check_contents_write(Pass& pass, const AgentDef& agent, WriteAt at,
                          const fit::Stated& stated) {
  NodeId value = agent.writes[at.write].node;
  std::optional<std::string> why = pass.contents_misfit(stated, value);
  if (!why) return;
  pass.refuse_write(at, value, {write_line(agent, at.write), *std::move(why)});
}

void check_writes(Pass& pass, const Graph& graph, const SymbolIndex& symbols,
                  std::span<const AgentDef> agents) {
  for (std::size_t agent = 0; agent < agents.size(); ++agent) {
    for (std::size_t write = 0; write < agents[agent].writes.size(); ++write) {
      const Symbol* found = symbols.find(agents[agent].writes[write].name);
      if (!found || !found->port || !found->port->stated) continue;
      const fit::Stated& stated = graph.stated(*found->port->stated);
      if (stated.fit.of_contents()) {
        check_contents_write(pass, agents[agent], {agent, write}, stated);
      } else {
        check_write(pass, agents[agent], {agent, write}, stated);
      }
    }
  }
}

void kind_document(Pass& pass, std::span<const Symbol> symbols, std::span<const AgentDef> agents) {
  for (const Symbol& symbol : symbols) {
    pass.set_line(symbol.line);
    if (symbol.port) pass.kind_of(symbol.port->init);
    pass.kind_of(symbol.node);
  }
  for (const AgentDef& agent : agents) {
    pass.set_line(agent.line);
    pass.kind_of(agent.period);
    if (agent.guard) pass.kind_of(*agent.guard);
    for (const NamedNode& write : agent.writes) pass.kind_of(write.node);
  }
}

}  // namespace

Analysis analyze(const Graph& graph, std::span<const Symbol> symbols,
                 std::span<const AgentDef> agents) {
  SymbolIndex index(symbols);
  std::vector<WrittenPort> written = unstated_written_ports(graph, symbols, agents);
  PortKinds ports;
  bool settled = written.empty() || settle(ports, graph, index, written);

  Pass pass(graph, index, ports, Pass::Reach::Document);
  kind_document(pass, symbols, agents);
  check_writes(pass, graph, index, agents);
  Analysis analysis = std::move(pass).finish();

  if (!settled) {
    std::string message = base::format(
        "what the ports hold must settle before the document is read; this document's {} "
        "unannotated written ports did not settle in {} rounds — state the fiber at the "
        "declarations the chain runs through, as `port t: Real = 0.0`",
        written.size(), written.size() + spare_rounds);
    analysis.reports.insert(analysis.reports.begin(), {agents.front().line, std::move(message)});
  }
  std::ranges::stable_sort(analysis.reports, {}, &Report::line);
  std::ranges::stable_sort(analysis.refusals, {}, [](const Refusal& r) { return r.diag.line; });
  return analysis;
}

Tables analyze_at(const Graph& graph, std::span<const Symbol> symbols,
                  std::span<const NodeId> roots, KindTable seeds) {
  SymbolIndex index(symbols);
  PortKinds unsettled;
  Pass pass(graph, index, unsettled, Pass::Reach::Cone, std::move(seeds));
  for (NodeId root : roots) pass.kind_of(root);
  Analysis analysis = std::move(pass).finish();
  return {std::move(analysis.kinds), std::move(analysis.framed)};
}

}  // namespace sorvel::graph::kind
