// What every part of one unit's lowering shares: the unit that it builds, the graph and the kinds
// that it reads, and where in the nesting of loops and site chains it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorvel/kernel/cut.h"
#include "sorvel/kernel/kinds/table.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

using kinds::KernelKind;

struct Context {
  Context(Unit& unit, kinds::Kinds& kinds, std::unordered_map<NodeId, Slot> port_fed)
      : unit(unit), graph(kinds.graph()), kinds(kinds), port_fed(std::move(port_fed)) {}

  Slot slot_of(std::string_view port) const;

  const value::Elem& elem_of(NodeId node) const { return kinds.elem(kinds.of(node)); }
  /// The carrier of each of a node's leaves.
  std::vector<Ty> carriers(NodeId node) const;

  Unit& unit;
  const Graph& graph;
  kinds::Kinds& kinds;
  const std::unordered_map<NodeId, Slot> port_fed;  ///< The slot of each cut.
  /// By slot, the box of a field port that the unit writes over a box stated in constants, so that
  /// the port holds it from the first step on, or of a cut whose box the host knew before the unit
  /// was made. The unit reads the port as standing over that box, once a check at its start has
  /// found that it does.
  std::unordered_map<std::size_t, std::vector<StatedAxis>> held_boxes;

  /// Inside a site chain, the position at which fields are read.
  std::optional<Ex> chain_site;
  /// Inside a site chain, the number of its sites.
  std::optional<Ex> chain_count;
  /// Inside a site chain, where the fields that may hold one site for all are read instead.
  std::unordered_map<NodeId, Ex> lone_sites;
  /// The loops around the node that is being lowered, held below the nesting limit.
  std::size_t binder_depth = 0;
};

}  // namespace sorvel::kernel::lower
