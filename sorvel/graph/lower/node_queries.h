// What the text alone shows of a node, before it has a kind. Each question looks at a node once,
// and no answer is kept for the next, because the sums of the binders' slots change between them.
#pragma once

#include <optional>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class NodeQueries {
 public:
  NodeQueries(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// Whether the text shows that `node` may be `none`.
  bool optional_of(NodeId node) const;
  /// The fiber that is stated for `node`.
  std::optional<value::Elem> fiber_of(NodeId node);
  /// The sum that `node` is known to hold.
  std::optional<value::Elem> sum_of(NodeId node);
  std::optional<value::Elem> sum_of(NodeId node, Sums& memo);
  /// The `x` of a condition `x == none`.
  std::optional<NodeId> tested_for_none(NodeId condition) const;

 private:
  /// The fiber stated for a port or a hold, where a generic sum stated bare is its lowest instance:
  /// its instances share their variants' names and positions, which is all that `match` reads.
  std::optional<value::Elem> stated_sum(NodeId node);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
