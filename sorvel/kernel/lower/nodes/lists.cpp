#include "sorvel/kernel/lower/nodes/lists.h"

#include <algorithm>

#include "sorvel/kernel/kinds/tables.h"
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

/// Empty when the items are no table. The registers are named by `node` and the column.
std::vector<Ex> table_planes(Lowering& lowering, const value::Elem& fiber, NodeId node,
                             std::size_t column, std::span<const NodeId> items) {
  std::vector<Ex> planes;
  if (fiber.is(ElemKind::Real)) {
    if (auto reals = literals(lowering.context.graph, items, kinds::real_literal)) {
      planes.push_back(real_table(lowering, reg_name("a", node, {column}), *std::move(reals)));
    }
  } else if (fiber.is(ElemKind::Int)) {
    if (auto ints = literals(lowering.context.graph, items, kinds::int_literal)) {
      Reg table = lowering.build.reg(reg_name("a", node, {column}), Ty::IntPlane);
      lowering.emitter.emit(stmt::IntTable{table, *std::move(ints)});
      planes.push_back(lowering.build.r(table));
    }
  } else if (auto colors = literals(lowering.context.graph, items, kinds::color_literal)) {
    for (std::size_t channel = 0; channel < fiber.dim(); ++channel) {
      std::vector<double> values;
      for (const auto& color : *colors) values.push_back(color[channel]);
      planes.push_back(
          real_table(lowering, reg_name("a", node, {column, channel}), std::move(values)));
    }
  }
  return planes;
}

/// A table whose items are all literals is a constant table for each column; any other is stored
/// row by row.
void table(Lowering& lowering, NodeId node, const std::vector<std::vector<NodeId>>& rows) {
  const value::ProductDef& row = *lowering.context.elem_of(node).product_def();
  Ex count = lowering.build.integer(rows.size());
  auto column_items = [&](std::size_t column) {
    std::vector<NodeId> items;
    for (const std::vector<NodeId>& items_of_row : rows) items.push_back(items_of_row[column]);
    return items;
  };
  bool is_constant = std::ranges::all_of(rows, [&](const std::vector<NodeId>& items_of_row) {
    return std::ranges::all_of(items_of_row, [&](NodeId item) {
      return kinds::int_literal(lowering.context.graph, item) ||
             kinds::real_literal(lowering.context.graph, item) ||
             kinds::color_literal(lowering.context.graph, item);
    });
  });
  if (is_constant) {
    std::vector<Ex> planes;
    for (std::size_t column = 0; column < row.fields.size(); ++column) {
      std::vector<Ex> constant =
          table_planes(lowering, row.fields[column].fiber, node, column, column_items(column));
      planes.insert(planes.end(), constant.begin(), constant.end());
    }
    return lowering.bindings.bind(node, series(lowering, std::move(planes), count, false));
  }
  std::vector<Ex> planes = alloc_planes(lowering, "l", node, count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<Ex> leaves;
    for (NodeId item : rows[i]) {
      for (std::size_t j = 0; j < lowering.context.elem_of(item).dim(); ++j) {
        leaves.push_back(lowering.values.at(item, j));
      }
    }
    store_site(lowering, planes, lowering.build.integer(i),
               [&](std::size_t j) { return leaves[j]; });
  }
  lowering.bindings.bind(node, series(lowering, std::move(planes), count, true));
}

}  // namespace

bool constant_table(Lowering& lowering, NodeId node, std::span<const NodeId> items) {
  std::vector<Ex> planes =
      items.empty() ? std::vector<Ex>()
                    : table_planes(lowering, lowering.context.elem_of(node), node, 0, items);
  if (planes.empty()) return false;
  lowering.bindings.bind(
      node, series(lowering, std::move(planes), lowering.build.integer(items.size()), false));
  return true;
}

void join(Lowering& lowering, NodeId node, const Op::Join& op) {
  val::Field first = lowering.bindings.field_of(op.lhs);
  val::Field second = lowering.bindings.field_of(op.rhs);
  auto& build = lowering.build;
  Ex count =
      lowering.emitter.let(reg_name("n", node), build.bin(BOp::IAdd, first.count, second.count));
  std::vector<Ex> planes = alloc_planes(lowering, "l", node, count);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lowering.emitter.emit(stmt::Copy{planes[j], first.planes[j], build.integer(0), first.count});
  }
  lowering.emitter.for_each_site(reg_name("i", node), second.count, [&](Ex site) {
    store_site(lowering, planes, build.bin(BOp::IAdd, first.count, site),
               [&](std::size_t j) { return build.load(second.planes[j], site); });
  });
  lowering.bindings.bind(node, series(lowering, std::move(planes), count, true));
}

Result<> list(Lowering& lowering, NodeId node, std::span<const NodeId> items) {
  if (auto rows = kinds::written_rows(lowering.context.graph, node)) {
    table(lowering, node, *rows);
    return {};
  }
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
