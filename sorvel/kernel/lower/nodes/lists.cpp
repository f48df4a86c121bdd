#include "sorvel/kernel/lower/nodes/lists.h"

#include "sorvel/kernel/literals.h"
#include "sorvel/kernel/lower/nodes/planes.h"

namespace sorvel::kernel::lower {
namespace {

using value::ElemKind;

/// What `read` finds in each item, or none when one is no such literal.
template <class T>
std::optional<std::vector<T>> literals(const Graph& graph, std::span<const NodeId> items,
                                       std::optional<T> (*read)(const Graph&, NodeId)) {
  std::vector<T> all;
  for (NodeId item : items) {
    std::optional<T> literal = read(graph, item);
    if (!literal) return std::nullopt;
    all.push_back(*literal);
  }
  return all;
}

Ex real_table(Lowering& lowering, std::string name, std::vector<double> values) {
  Reg table = lowering.build.reg(std::move(name), Ty::RealPlane);
  lowering.emitter.emit(stmt::RealTable{table, std::move(values)});
  return lowering.build.r(table);
}

/// Empty when the items are no table.
std::vector<Ex> table_planes(Lowering& lowering, NodeId node, std::span<const NodeId> items) {
  std::vector<Ex> planes;
  const value::Elem& fiber = lowering.context.elem_of(node);
  if (fiber.is(ElemKind::Real)) {
    if (auto reals = literals(lowering.context.graph, items, kinds::real_literal)) {
      planes.push_back(real_table(lowering, reg_name("a", node), *std::move(reals)));
    }
  } else if (fiber.is(ElemKind::Int)) {
    if (auto ints = literals(lowering.context.graph, items, kinds::int_literal)) {
      Reg table = lowering.build.reg(reg_name("a", node), Ty::IntPlane);
      lowering.emitter.emit(stmt::IntTable{table, *std::move(ints)});
      planes.push_back(lowering.build.r(table));
    }
  } else if (auto colors = literals(lowering.context.graph, items, kinds::color_literal)) {
    for (std::size_t channel = 0; channel < fiber.dim(); ++channel) {
      std::vector<double> values;
      for (const auto& color : *colors) values.push_back(color[channel]);
      planes.push_back(real_table(lowering, reg_name("a", node, {channel}), std::move(values)));
    }
  }
  return planes;
}

}  // namespace

bool constant_table(Lowering& lowering, NodeId node, std::span<const NodeId> items) {
  std::vector<Ex> planes = items.empty() ? std::vector<Ex>() : table_planes(lowering, node, items);
  if (planes.empty()) return false;
  lowering.bindings.bind(
      node, series(lowering, std::move(planes), lowering.build.integer(items.size()), false));
  return true;
}

Result<> list(Lowering& lowering, NodeId node, std::span<const NodeId> items) {
  if (constant_table(lowering, node, items)) return {};
  Ex count = lowering.build.integer(items.size());
  std::vector<Ex> planes = alloc_planes(lowering, "l", node, count);
  for (std::size_t i = 0; i < items.size(); ++i) {
    KernelKind item = lowering.context.kinds.of(items[i]);
    bool fits =
        item.is_single() && (lowering.context.kinds.elem(item) == lowering.context.elem_of(node) ||
                             (item.is_int() && lowering.context.kinds.of(node).is_real()));
    if (!fits) return kinds::outside_slice("a List");
    store_site(lowering, planes, lowering.build.integer(i),
               [&](std::size_t j) { return lowering.values.at(items[i], j); });
  }
  lowering.bindings.bind(node, series(lowering, std::move(planes), count, true));
  return {};
}

}  // namespace sorvel::kernel::lower
