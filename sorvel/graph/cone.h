// What the cone of a node reads. The cone is the node and all that its operands reach; it stops at
// a port, whose initial value is no operand.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/hash_index.h"
#include "sorvel/graph/graph.h"

namespace sorvel::graph {

/// Port names in ascending byte order, each once.
using PortList = std::vector<std::string>;
using PortMemo = std::unordered_map<NodeId, std::shared_ptr<const PortList>>;

/// The ports that the cone of `node` reads. With one `memo`, no node is looked at twice.
std::shared_ptr<const PortList> ports_in_cone(const Graph& graph, NodeId node, PortMemo& memo);

/// The same, for a single question.
PortList cone_ports(const Graph& graph, NodeId node);

/// A read of something that changes while a document runs.
struct Rewritten {
  std::optional<std::string_view> port;     ///< Absent for a `state` local.
  std::optional<std::string_view> through;  ///< The outermost binding on the way to the read.
};

using PortNames = std::unordered_set<std::string_view>;
/// The name of the first binding that each node stands for. It points into the symbols, and
/// indexes them at the first question, since most documents never ask one.
class BindingNames {
 public:
  BindingNames() = default;
  /// Ports are no bindings, and are left out.
  explicit BindingNames(std::span<const Symbol> symbols);
  std::optional<std::string_view> find(NodeId node) const;

 private:
  void index_symbols() const;
  /// Into the symbols, once they are indexed.
  std::optional<std::uint32_t> symbol_of(NodeId node) const;

  std::span<const Symbol> symbols_;
  mutable base::HashIndex<std::uint32_t> index_;
  mutable bool indexed_ = false;
};

/// The first read, depth first, of a `state` local or of one of `ports`. When `ports` is null,
/// every port counts but the synthetic ones.
std::optional<Rewritten> rewritten_in_cone(const Graph& graph, NodeId node, const PortNames* ports,
                                           const BindingNames& bindings);

}  // namespace sorvel::graph
