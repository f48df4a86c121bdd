// The kind rules of views, controls and figure elements, whose kinds name protocols.
#pragma once

#include "sorvel/graph/kind/analyze.h"
#include "sorvel/graph/view_table.h"

namespace sorvel::graph::kind {

class Pass;

class ViewRules {
 public:
  explicit ViewRules(Pass& pass) : pass_(pass) {}

  Kind view(NodeId node, const Op::View& op);
  Kind element(builtins::BuiltinId builtin, std::span<const NodeId> args);

 private:
  Kind protocol(const builtins::BuiltinSig& row, std::span<const NodeId> args);

  Pass& pass_;
};

}  // namespace sorvel::graph::kind
