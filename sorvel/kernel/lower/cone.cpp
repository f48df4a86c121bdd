// The drivers of the units that answer a value.

#include <algorithm>

#include "base/text.h"
#include "sorvel/kernel/kinds/nodes.h"
#include "sorvel/kernel/lower/lower.h"
#include "sorvel/kernel/lower/passes.h"
#include "sorvel/kernel/lower/slots.h"
#include "sorvel/value/num.h"

namespace sorvel::kernel::lower {
namespace {

Result<NodeId> derived_binding(std::span<const graph::Symbol> symbols, std::string_view name) {
  const graph::Symbol* found = find_symbol(symbols, name);
  if (!found) {
    std::vector<std::string_view> derived;
    for (const graph::Symbol& symbol : symbols) {
      if (!symbol.port) derived.push_back(symbol.name);
    }
    return base::fail("`{}` is not a binding in this document — the derived bindings are: {}", name,
                      base::join(derived, ", "));
  }
  if (found->port) {
    return base::fail(
        "`{}` is a port — a port is state the kernel reads as an input (A1); name a derived "
        "binding over it",
        name);
  }
  return found->node;
}

/// Lowers the whole cone into `lowering`'s unit, with `root` as its answer.
Result<> finish_cone(Lowering lowering, const Cone& cone, NodeId root) {
  install_guards(lowering, cone, {&root, 1});
  TRY(lower_closed(lowering, cone.nodes, cone.stated, [&](NodeId node) { return node == root; }));
  Unit& unit = lowering.unit();
  unit.answer = lowering.value_of(root);
  unit.answer_fiber = lowering.elem_of(root);
  unit.present = lowering.presence(root);
  if (const auto* field = std::get_if<val::Field>(&*unit.answer)) {
    std::erase_if(lowering.scratch(), [&](Reg plane) {
      return std::ranges::count(field->planes, lowering.r(plane)) > 0;
    });
  }
  return lowering.finish();
}

NodeSet supplied(std::span<const Cut> cuts) {
  NodeSet nodes;
  for (const Cut& cut : cuts) nodes.insert(cut.node);
  return nodes;
}

/// A port slot for each cut that the cone reaches, after the ports that it reads.
std::unordered_map<NodeId, Slot> cut_slots(Unit& unit, const kinds::Kinds& kinds, const Cone& cone,
                                           std::span<const Cut> cuts) {
  std::unordered_map<NodeId, Slot> port_fed;
  for (const Cut& cut : cuts) {
    if (!std::ranges::binary_search(cone.nodes, cut.node)) continue;
    port_fed.emplace(cut.node, Slot(unit.ports.size()));
    unit.ports.emplace_back(cut.name, kinds.elem(kinds.of(cut.node)), cut.rank);
  }
  return port_fed;
}

}  // namespace

Result<Unit> lower_cone(const Graph& graph, std::span<const graph::Symbol> symbols,
                        std::string_view name, spec::Realization realization,
                        std::span<const Cut> cuts) {
  num::Scope width(realization.run);
  NodeId root = TRY(derived_binding(symbols, name));
  Cone cone = TRY(cuts.empty() ? classify(graph, root) : classify_cut(graph, root, supplied(cuts)));
  TRY(unfibered_ports(graph, symbols, cone.ports));
  kinds::Kinds kinds = TRY(kinds::admit_unit(graph, symbols, cone, {&root, 1},
                                             cuts.empty() ? std::nullopt : std::optional(cuts)));
  if (KernelKind kind = kinds.of(root); !kind.has_value() || kind == KernelKind::truth()) {
    return base::fail(
        "a kernel must emit a number, a field, or a field of truth; `{}` returns a {}", name,
        kinds.word(kind));
  }

  Unit unit = empty_unit(name, realization, symbols, read_ports(kinds, cone), kinds);
  std::unordered_map<NodeId, Slot> port_fed = cut_slots(unit, kinds, cone, cuts);
  TRY(finish_cone(Lowering(unit, kinds, std::move(port_fed)), cone, root));
  return unit;
}

Result<Unit> lower_cut(const Graph& graph, std::span<const graph::Symbol> symbols, NodeId node,
                       std::string_view name, std::span<const Cut> cuts,
                       spec::Realization realization) {
  num::Scope width(realization.run);
  Cone cone = TRY(classify_cut(graph, node, supplied(cuts)));
  TRY(unfibered_ports(graph, symbols, cone.ports));
  kinds::Kinds kinds = TRY(kinds::admit_unit(graph, symbols, cone, {&node, 1}, cuts));
  if (KernelKind kind = kinds.of(node); !kind.is_field()) {
    return base::fail("`{}` is a {} rather than a field, which the session holds directly", name,
                      kinds.word(kind));
  }

  Unit unit = empty_unit(name, realization, symbols, read_ports(kinds, cone), kinds);
  std::unordered_map<NodeId, Slot> port_fed = cut_slots(unit, kinds, cone, cuts);
  TRY(finish_cone(Lowering(unit, kinds, std::move(port_fed)), cone, node));
  return unit;
}

}  // namespace sorvel::kernel::lower
