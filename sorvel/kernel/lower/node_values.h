// The values of nodes, leaf by leaf: each read where the lowering stands, and each bound to
// registers of the node's own carriers.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/bindings.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/context.h"
#include "sorvel/kernel/lower/emitter.h"

namespace sorvel::kernel::lower {

/// The name of a register of `node`: "t7" or, with indices, "t7_0_2".
std::string reg_name(std::string_view prefix, NodeId node,
                     std::initializer_list<std::size_t> indices = {});

/// The single value of these leaves.
Val single_value(std::vector<Ex> leaves);

class NodeValues {
 public:
  NodeValues(const Context& context, Builder& build, Emitter& emitter, Bindings& bindings)
      : context_(context), build_(build), emitter_(emitter), bindings_(bindings) {}

  /// One leaf of a node; of a field, at the chain's site. A value of one leaf broadcasts.
  Ex at(NodeId node, std::size_t leaf = 0);
  Ex real_at(NodeId node, std::size_t leaf = 0) { return build_.conv(at(node, leaf), Ty::Real); }
  Ex int_at(NodeId node, std::size_t leaf = 0) { return build_.conv(at(node, leaf), Ty::Int); }
  Ex truth_at(NodeId node) { return build_.conv(at(node), Ty::Bool); }

  /// Binds a single value, or a field's value at the chain's site, to a register for each leaf.
  /// `produce` is asked for the leaves in order, and each is converted to the node's carrier.
  void put(NodeId node, base::FunctionRef<Ex(std::size_t)> produce);
  void put(NodeId node, Ex only_leaf);

 private:
  const Context& context_;
  Builder& build_;
  Emitter& emitter_;
  Bindings& bindings_;
};

}  // namespace sorvel::kernel::lower
