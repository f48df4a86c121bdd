// The cone of a node as a kernel sees it: the nodes it covers, the ports it reads, and the first
// thing in it that no kernel computes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "sorvel/graph/graph.h"

namespace sorvel::kernel {

using graph::Graph;
using graph::NodeId;
using graph::Op;

using NodeSet = std::unordered_set<NodeId>;

/// The operands of a node, repeats kept. They stand as in `graph::children`, except that a fold
/// lists seed, driver, guard, body, `max_iter`.
graph::Operands children(const Graph& graph, NodeId node);

/// Walks from `root` in the order of `children`, each node before its operands and without
/// recursion. `enter` answers whether to go on into the operands, and must decline a node that it
/// has seen.
void walk_pre_order(const Graph& graph, NodeId root, base::FunctionRef<bool(NodeId)> enter);

struct Cone {
  std::vector<NodeId> nodes;       ///< Ascending, with the roots and the cuts.
  std::vector<std::string> ports;  ///< Each once, in the order first reached.
  /// What is read as written and never as a value, and so is neither kinded nor lowered: ranges,
  /// the Lists that state a box or the bounds of `clamp`, and literal arguments. A List that
  /// anything reads as a value is not here. What lies inside a literal argument is not in `nodes`.
  NodeSet stated;
};

/// The cone of `root`, which stops at the `cuts`: the nodes whose values the host supplies.
Result<Cone> classify_cut(const Graph& graph, NodeId root, const NodeSet& cuts);
Result<Cone> classify(const Graph& graph, NodeId root);

/// The union of the cones of several roots, each of which stops at the `cuts`, or the refusal of
/// the first root that has one.
Result<Cone> classify_batch(const Graph& graph, std::span<const NodeId> roots,
                            const NodeSet& cuts = {});

/// The ranges and Lists under `root` that stand where a box or a loop's domain does, short of the
/// `cuts`, whose values come from elsewhere.
NodeSet domains(const Graph& graph, NodeId root, const NodeSet& cuts = {});

/// Whether the document kinds the node as a field.
bool is_field(const Graph& graph, NodeId node);

/// Whether a kernel computes this call: a constructor, or a builtin of the numeric table.
bool computes_call(const Op::Call& call);

/// Whether a node is a List, not empty, of number literals alone or of colour literals alone.
bool stated_table(const Graph& graph, NodeId node);

/// Whether a call takes its one argument as written: `hex` or `refuse` of a text literal, or
/// `array` of a stated table.
bool literal_argument(const Graph& graph, const Op::Call& call);

/// The List literal that bounds a call of `clamp`; null for any other call.
const Op::List* clamp_bounds(const Graph& graph, const Op::Call& call);

/// The first symbol of that name, or null.
const graph::Symbol* find_symbol(std::span<const graph::Symbol> symbols, std::string_view name);

/// Whether a symbol is a port that is stated `T|None`.
bool is_optional_port(const Graph& graph, const graph::Symbol& symbol);

/// Refuses the first of `ports` that starts as `none` and states no fiber.
Result<> unfibered_ports(const Graph& graph, std::span<const graph::Symbol> symbols,
                         std::span<const std::string> ports);

/// The sentence for such a port. `declared` is its `PortSym::fiber`.
std::string unfibered_note(std::string_view port, const std::optional<std::string>& declared);

}  // namespace sorvel::kernel
