#include "sorvel/kernel/lower/lowering.h"

#include <algorithm>

namespace sorvel::kernel::lower {

std::string reg_name(std::string_view prefix, NodeId node,
                     std::initializer_list<std::size_t> indices) {
  std::string name = base::format("{}{}", prefix, node.index);
  for (std::size_t index : indices) name += base::format("_{}", index);
  return name;
}

Val single_value(std::vector<Ex> leaves) {
  if (leaves.size() == 1) return val::Num{leaves.front()};
  return val::Comps{std::move(leaves)};
}

Lowering::Lowering(Unit& unit, kinds::Kinds& kinds, std::unordered_map<NodeId, Slot> port_fed)
    : Guards(unit), graph(kinds.graph()), kinds(kinds), port_fed(std::move(port_fed)) {}

Slot Lowering::slot_of(std::string_view port) const {
  auto found = std::ranges::find(unit().ports, port, &PortSlot::name);
  if (found == unit().ports.end()) base::unreachable("every port of a unit has a slot");
  return Slot(found - unit().ports.begin());
}

std::vector<Ty> Lowering::carriers(NodeId node) const {
  std::vector<Ty> all;
  for (value::Leaf leaf : elem_of(node).leaves()) all.push_back(carrier(leaf));
  return all;
}

Ex Lowering::at(NodeId node, std::size_t leaf) {
  auto lone = lone_sites.find(node);
  return site(value_of(node), leaf, lone == lone_sites.end() ? chain_site : lone->second);
}

void Lowering::put(NodeId node, base::FunctionRef<Ex(std::size_t)> produce) {
  KernelKind kind = kinds.of(node);
  if (kind.is_field() && !chain_site) {
    base::unreachable("a field computed site by site stands inside its chain's pass");
  }
  if (kind == KernelKind::truth()) {
    return bind(node, val::Truth{let(reg_name("t", node), conv(produce(0), Ty::Bool))});
  }
  std::vector<Ty> wanted = carriers(node);
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    Ex leaf = conv(produce(j), wanted[j]);
    leaves.push_back(
        let(wanted.size() == 1 ? reg_name("t", node) : reg_name("t", node, {j}), leaf));
  }
  bind(node, single_value(std::move(leaves)));
}

void Lowering::put(NodeId node, Ex only_leaf) {
  put(node, [&](std::size_t) { return only_leaf; });
}

Result<> Lowering::refusal(NodeId call, NodeId condition, bool truth) {
  const std::string& text = graph.as<Op::Str>(graph.as<Op::Call>(call)->args.front())->text;
  Arms taken = arms.and_lit(condition, truth);
  if (!arms_whole(taken)) {
    return base::fail(
        "the cone holds a stated refusal this realization cannot place — `refuse(…)` runs where "
        "the `if` guarding it is taken, and this one stands under arms the emitted check has no "
        "condition to read (R:function-refusal): {}",
        text);
  }
  std::vector<std::string>& table = unit().refusals;
  std::size_t row = std::ranges::find(table, text) - table.begin();
  if (row == table.size()) table.push_back(text);
  emit(stmt::Check{refused(row), boolean(false), arms_ex(taken), text});
  return {};
}

}  // namespace sorvel::kernel::lower
