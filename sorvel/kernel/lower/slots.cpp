#include "sorvel/kernel/lower/slots.h"

#include "sorvel/kernel/lower/identifiers.h"
#include "sorvel/kernel/lower/write_boxes.h"

namespace sorvel::kernel::lower {

PortKinds read_ports(const kinds::Kinds& kinds, const Cone& cone) {
  PortKinds ports;
  for (NodeId node : cone.nodes) {
    if (const auto* port = kinds.graph().as<Op::Port>(node)) {
      ports.insert_or_assign(port->name, kinds.of(node));
    }
  }
  return ports;
}

Unit empty_unit(std::string_view name, spec::Realization realization,
                std::span<const graph::Symbol> symbols, const PortKinds& ports,
                const kinds::Kinds& kinds) {
  Unit unit;
  unit.name = name;
  unit.cname = cid(name);
  unit.realization = realization;
  // Most units of a long document read no port, and a unit should cost what its own cone costs.
  if (ports.empty()) return unit;
  for (const graph::Symbol& symbol : symbols) {
    if (!symbol.port) continue;
    auto port = ports.find(symbol.name);
    if (port == ports.end()) continue;
    kinds::KernelKind kind = port->second;
    PortSlot& slot = unit.ports.emplace_back(symbol.name, kinds.elem(kind), kind.rank);
    slot.optional = is_optional_port(kinds.graph(), symbol);
    // A session can move a port's box. Only a caller who fills the C state by hand is spared it.
    if (realization.target == spec::Target::C && kind.rank == 1) {
      slot.boxed = !origin_box(kinds.graph(), symbol.port->init);
    }
  }
  return unit;
}

}  // namespace sorvel::kernel::lower
