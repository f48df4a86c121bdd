// The state of one unit's lowering, and the operations on which every node's lowering is built.
//
// A kernel computes both arms of an `if`, so a node also runs where the document does not read it.
// There its guard is false: it must not fail, and it must stay inside its planes, but its value may
// be anything. One invariant holds even so: a field's count is the volume of its box, and each of
// its planes holds that many samples.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "sorvel/kernel/kinds/table.h"
#include "sorvel/kernel/lower/guards.h"

namespace sorvel::kernel::lower {

using kinds::KernelKind;

/// The name of a register of `node`: "t7" or, with indices, "t7_0_2".
std::string reg_name(std::string_view prefix, NodeId node,
                     std::initializer_list<std::size_t> indices = {});

/// The single value of these leaves.
Val single_value(std::vector<Ex> leaves);

/// What a node's lowering reads beside its operands: the graph, the kinds, the ports and the chain
/// of sites that it stands in. Writing statements, binding values and guarding checks are the parts
/// that it builds on.
class Lowering : public Guards {
 public:
  /// The unit's ports are complete. `port_fed` gives the slot of each cut.
  Lowering(Unit& unit, kinds::Kinds& kinds, std::unordered_map<NodeId, Slot> port_fed = {});

  const Graph& graph;
  kinds::Kinds& kinds;
  const std::unordered_map<NodeId, Slot> port_fed;

  /// Inside a site chain, the position at which fields are read.
  std::optional<Ex> chain_site;
  /// Inside a site chain, the number of its sites.
  std::optional<Ex> chain_count;
  /// Inside a site chain, where the fields that may hold one site for all are read instead.
  std::unordered_map<NodeId, Ex> lone_sites;
  std::size_t binder_depth = 0;

  Slot slot_of(std::string_view port) const;

  const value::Elem& elem_of(NodeId node) const { return kinds.elem(kinds.of(node)); }
  /// The carrier of each of a node's leaves.
  std::vector<Ty> carriers(NodeId node) const;

  /// One leaf of a node; of a field, at the chain's site. A value of one leaf broadcasts.
  Ex at(NodeId node, std::size_t leaf = 0);
  Ex real_at(NodeId node, std::size_t leaf = 0) { return conv(at(node, leaf), Ty::Real); }
  Ex int_at(NodeId node, std::size_t leaf = 0) { return conv(at(node, leaf), Ty::Int); }
  Ex truth_at(NodeId node) { return conv(at(node), Ty::Bool); }

  /// Binds a single value, or a field's value at the chain's site, to a register for each leaf.
  /// `produce` is asked for the leaves in order, and each is converted to the node's carrier.
  void put(NodeId node, base::FunctionRef<Ex(std::size_t)> produce);
  void put(NodeId node, Ex only_leaf);

  /// Fails with the text of `call`, a `refuse`, where the guard holds and `condition` is `truth`.
  Result<> refusal(NodeId call, NodeId condition, bool truth);
};

}  // namespace sorvel::kernel::lower
