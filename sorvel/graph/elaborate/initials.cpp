#include "sorvel/graph/elaborate/initials.h"

#include <unordered_map>

#include "sorvel/graph/cone.h"
#include "sorvel/graph/dependency_order.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::elaborate {
namespace {

using Ports = std::span<const Symbol* const>;

/// For each port, the positions of those that its initial value reads, in the order of their names.
std::vector<std::vector<std::size_t>> initial_reads(const Graph& graph, Ports ports) {
  std::unordered_map<std::string_view, std::size_t> positions;
  for (std::size_t i = 0; i < ports.size(); ++i) positions.emplace(ports[i]->name, i);

  PortMemo memo;
  std::vector<std::vector<std::size_t>> reads(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto names = ports_in_cone(graph, ports[i]->port->init, memo);
    for (const std::string& name : *names) {
      // A cycle of definitions also leaves a port read behind, of a name that is no port.
      if (auto read = positions.find(name); read != positions.end())
        reads[i].push_back(read->second);
    }
  }
  return reads;
}

std::string through(const Rewritten& read) {
  return read.through ? base::format(", through `{}`", *read.through) : "";
}

std::string state_initial_refusal(std::string_view name, const Rewritten& read) {
  return base::format(
      "a `state` initial states the value the run starts from, so it reads no port; `{0}`'s "
      "initial reads {1} — write the value itself, or write `{0}` as a plain binding, which "
      "follows {2} as it moves; where the run's first value is a computation, declare `state {0} = "
      "none` and seed it from an `every` block",
      name,
      read.port ? base::format("the port `{}`{}", *read.port, through(read)) : "a `state` local",
      read.port ? in_backticks(*read.port) : "the local");
}

std::string port_initial_refusal(std::string_view name, const Rewritten& read) {
  std::string what =
      read.port ? base::format("`{}`, which is `state`", *read.port) : "a `state` local";
  std::string fix =
      read.port ? base::format(
                      "declare `{0}` as `port`, or write `{1}` as a plain binding, which follows "
                      "`{0}` as it moves",
                      *read.port, name)
                : base::format("write `{}` as a plain binding, which follows the local as it moves",
                               name);
  return base::format(
      "a `port` initial states the value the run starts from, so it reads the text's own ports and "
      "nothing a run rewrites; `{}`'s initial reads {}{} — {}",
      name, what, through(read), fix);
}

/// `ports` are those of the symbols, in their order.
void check_initial_reads(lower::Lowerer& lowerer, std::span<const Symbol> symbols, Ports ports,
                         const PortNames& in_cycle) {
  PortNames rewritten;
  for (const Symbol* port : ports) {
    if (port->port->state && !port->is_synthetic()) rewritten.insert(port->name);
  }
  const BindingNames bindings(symbols);
  for (const Symbol* port : ports) {
    if (port->is_synthetic() || in_cycle.contains(port->name)) continue;
    const bool is_state = port->port->state;
    auto read = rewritten_in_cone(lowerer.context.graph, port->port->init,
                                  is_state ? nullptr : &rewritten, bindings);
    if (!read) continue;
    lowerer.context.diag(port->line, is_state ? state_initial_refusal(port->name, *read)
                                              : port_initial_refusal(port->name, *read));
  }
}

}  // namespace

std::vector<std::string> order_initials(lower::Lowerer& lowerer, std::span<const Symbol> symbols) {
  std::vector<const Symbol*> ports;
  for (const Symbol& symbol : symbols) {
    if (symbol.port) ports.push_back(&symbol);
  }

  PortNames in_cycle;
  auto report_cycle = [&](std::size_t reader, std::size_t read) {
    in_cycle.insert({ports[reader]->name, ports[read]->name});
    lowerer.context.diag(
        ports[reader]->line,
        "initial-value cycle involving `{}` — the initial system must be acyclic (A2)",
        ports[reader]->name);
  };
  std::vector<std::string> order;
  for (std::size_t i : dependency_order(initial_reads(lowerer.context.graph, ports), report_cycle))
    order.push_back(ports[i]->name);

  check_initial_reads(lowerer, symbols, ports, in_cycle);
  return order;
}

}  // namespace sorvel::graph::elaborate
