#include "sorvel/kernel/lower/node_values.h"

#include <string>

namespace sorvel::kernel::lower {

std::string reg_name(std::string_view prefix, NodeId node,
                     std::initializer_list<std::size_t> indices) {
  // Appended piece by piece, without a format: most registers of a lowering are named here.
  std::string name(prefix);
  name += std::to_string(node.index);
  for (std::size_t index : indices) {
    name += '_';
    name += std::to_string(index);
  }
  return name;
}

Val single_value(std::vector<Ex> leaves) {
  if (leaves.size() == 1) return val::Num{leaves.front()};
  return val::Comps{std::move(leaves)};
}

Ex NodeValues::at(NodeId node, std::size_t leaf) {
  auto lone = context_.lone_sites.find(node);
  return build_.site(bindings_.value_of(node), leaf,
                     lone == context_.lone_sites.end() ? context_.chain_site : lone->second);
}

void NodeValues::put(NodeId node, base::FunctionRef<Ex(std::size_t)> produce) {
  KernelKind kind = context_.kinds.of(node);
  if (kind.is_field() && !context_.chain_site) {
    base::unreachable("a field computed site by site stands inside its chain's pass");
  }
  if (kind == KernelKind::truth()) {
    return bindings_.bind(
        node, val::Truth{emitter_.let(reg_name("t", node), build_.conv(produce(0), Ty::Bool))});
  }
  std::vector<Ty> wanted = context_.carriers(node);
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    Ex leaf = build_.conv(produce(j), wanted[j]);
    // An Int constant, as `n - 1` is, stands for itself, so that the passes that work out bounds
    // and ranges see it.
    if (!build_.constant(leaf)) {
      leaf =
          emitter_.let(wanted.size() == 1 ? reg_name("t", node) : reg_name("t", node, {j}), leaf);
    }
    leaves.push_back(leaf);
  }
  bindings_.bind(node, single_value(std::move(leaves)));
}

void NodeValues::put(NodeId node, Ex only_leaf) {
  put(node, [&](std::size_t) { return only_leaf; });
}

}  // namespace sorvel::kernel::lower
