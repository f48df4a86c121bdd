// One run of the kind rules over a graph. The rules lie in the parts beside this one, by family.
//
// No rule fails. What a rule cannot tell is the unknown kind, about which other rules say nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/hash_index.h"
#include "base/small_vector.h"
#include "sorvel/graph/kind/analyze.h"
#include "sorvel/graph/kind/binders.h"
#include "sorvel/graph/kind/calls.h"
#include "sorvel/graph/kind/operations.h"
#include "sorvel/graph/kind/subscripts.h"
#include "sorvel/graph/kind/views.h"
#include "sorvel/graph/view_table.h"

namespace sorvel::graph::kind {

/// The first symbol of each name. A pass over a small cut looks up a few names, most often of ports
/// that stand near the top, so it scans for those and hashes every name only once it asks for more.
class SymbolIndex {
 public:
  /// `symbols` must outlive the index.
  explicit SymbolIndex(std::span<const Symbol> symbols) : symbols_(symbols) {}
  /// Null when no symbol has the name.
  const Symbol* find(std::string_view name) const;

 private:
  void build() const;

  std::span<const Symbol> symbols_;
  mutable std::size_t scans_ = 0;
  mutable std::optional<base::HashIndex<std::uint32_t>> index_;
};

/// The kinds that writes give to the ports that state no fiber.
using PortKinds = std::unordered_map<std::string_view, Kind>;

class Pass {
 public:
  /// How much of the graph a pass kinds: all of it, or the cones of a few roots.
  enum class Reach : std::uint8_t { Document, Cone };

  /// The nodes in `seeds` have their kinds from there, and what they read is not visited.
  Pass(const Graph& graph, const SymbolIndex& symbols, const PortKinds& ports, Reach reach,
       KindTable seeds = {});
  /// Its families of rules hold on to it.
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  Kind kind_of(NodeId node);

  /// From now on, a note about a node without a source site stands on `line`.
  void set_line(std::size_t line) { line_ = line; }

  /// Refuses `node`, unless something has been said of it already, and answers its new kind.
  Kind refuse(NodeId node, std::string_view message);
  /// Refuses one write of an update, at the write's own line.
  void refuse_write(WriteAt write, NodeId value, Placed placed);
  /// Why the value of `node` cannot be held to what `stated` states of what its containers hold,
  /// where its kind shows it.
  std::optional<std::string> contents_misfit(const fit::Stated& stated, NodeId node) {
    return operations_.contents_misfit(stated, node);
  }

  /// What has been found, in the order in which it was found.
  Analysis finish() &&;

 private:
  Kind apply_rule(NodeId node);
  /// Kinds `node` and what it reads from the bottom up, so that no rule recurses through a chain.
  void kind_beneath(NodeId node);
  std::vector<Kind> kinds_of(std::span<const NodeId> nodes);
  void kind_operands(NodeId node);
  /// Where the kind of a node stands under the present frames: the binders of its key, when the
  /// node is open.
  using Place = std::optional<base::SmallVector<NodeId, 4>>;
  Place place(NodeId node) const;
  const Kind* recorded(NodeId node, const Place& place) const;
  void record(NodeId node, const Place& place, const Kind& kind);
  const Kind* recorded(NodeId node) const { return recorded(node, place(node)); }
  void record(NodeId node, const Kind& kind) { record(node, place(node), kind); }

  // The families of rules read and write the state of the pass.
  friend class BinderRules;
  friend class CallRules;
  friend class OperationRules;
  friend class SubscriptRules;
  friend class ViewRules;

  const Graph& graph_;
  /// Names this pass to the Map spines that it may lengthen; no other pass has the same.
  const std::uint64_t grower_;
  const SymbolIndex& symbols_;
  const PortKinds& ports_;
  KindTable seeds_;

  /// By node, the kind that each has had last, under whatever frames, and whether it had others.
  KindTable last_;
  std::unordered_set<NodeId> varies_;
  Framed::Kinds framed_;       ///< Of the open nodes.
  std::vector<Frame> frames_;  ///< The innermost last.
  /// Binders whose slot took different kinds under different outer frames.
  std::unordered_set<NodeId> ambiguous_binders_;
  std::size_t depth_ = 0;

  std::unordered_set<NodeId> remarked_;  ///< The nodes that have a refusal or a note.
  std::vector<Refusal> refusals_;
  std::vector<Report> reports_;
  std::size_t line_ = 0;

  OperationRules operations_{*this};
  SubscriptRules subscripts_{*this};
  CallRules calls_{*this};
  ViewRules views_{*this};
  BinderRules binders_{*this};
};

}  // namespace sorvel::graph::kind
