// A List of single values is carried as a field of rank 1.

#include "sorvel/kernel/literals.h"
#include "sorvel/kernel/lower/nodes/nodes.h"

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

Ex real_table(Lo& lo, std::string name, std::vector<double> values) {
  Reg table = lo.reg(std::move(name), Ty::RealPlane);
  lo.emit(stmt::RealTable{table, std::move(values)});
  return lo.r(table);
}

/// Empty when the items are no table.
std::vector<Ex> table_planes(Lo& lo, NodeId node, std::span<const NodeId> items) {
  std::vector<Ex> planes;
  const value::Elem& fiber = lo.elem_of(node);
  if (fiber.is(ElemKind::Real)) {
    if (auto reals = literals(lo.graph, items, kinds::real_literal)) {
      planes.push_back(real_table(lo, reg_name("a", node), *std::move(reals)));
    }
  } else if (fiber.is(ElemKind::Int)) {
    if (auto ints = literals(lo.graph, items, kinds::int_literal)) {
      Reg table = lo.reg(reg_name("a", node), Ty::IntPlane);
      lo.emit(stmt::IntTable{table, *std::move(ints)});
      planes.push_back(lo.r(table));
    }
  } else if (auto colors = literals(lo.graph, items, kinds::color_literal)) {
    for (std::size_t channel = 0; channel < fiber.dim(); ++channel) {
      std::vector<double> values;
      for (const auto& color : *colors) values.push_back(color[channel]);
      planes.push_back(real_table(lo, reg_name("a", node, {channel}), std::move(values)));
    }
  }
  return planes;
}

}  // namespace

bool constant_table(Lo& lo, NodeId node, std::span<const NodeId> items) {
  std::vector<Ex> planes = items.empty() ? std::vector<Ex>() : table_planes(lo, node, items);
  if (planes.empty()) return false;
  lo.bind(node, series(lo, std::move(planes), lo.integer(items.size()), false));
  return true;
}

Result<> list(Lo& lo, NodeId node, std::span<const NodeId> items) {
  if (constant_table(lo, node, items)) return {};
  Ex count = lo.integer(items.size());
  std::vector<Ex> planes = alloc_planes(lo, "l", node, count);
  for (std::size_t i = 0; i < items.size(); ++i) {
    K item = lo.kinds.of(items[i]);
    bool fits = item.is_single() && (lo.kinds.elem(item) == lo.elem_of(node) ||
                                     (item.is_int() && lo.kinds.of(node).is_real()));
    if (!fits) return kinds::outside_slice("a List");
    store_site(lo, planes, lo.integer(i), [&](std::size_t j) { return lo.at(items[i], j); });
  }
  lo.bind(node, series(lo, std::move(planes), count, true));
  return {};
}

}  // namespace sorvel::kernel::lower
