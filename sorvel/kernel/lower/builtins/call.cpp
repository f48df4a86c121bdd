#include "sorvel/kernel/lower/builtins/call.h"

#include <algorithm>

#include "sorvel/graph/queries.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/kernel/lower/builtins/colors.h"
#include "sorvel/kernel/lower/builtins/integers.h"
#include "sorvel/kernel/lower/builtins/linear_algebra.h"
#include "sorvel/kernel/lower/builtins/mathematics.h"
#include "sorvel/kernel/lower/builtins/reductions.h"
#include "sorvel/kernel/lower/builtins/structure.h"

namespace sorvel::kernel::lower {
namespace {

/// The builtins whose value is laid out as the leaves of their arguments, one after another.
constexpr std::string_view constructors[] = {"vec", "site", "extent", "complex", "mat"};

bool constructs(const Lowering& lowering, NodeId node, const Op::Call& op) {
  if (graph::stated_product(op.name, op.args.size()) ||
      graph::prod_by_name(lowering.graph, op.name)) {
    return true;
  }
  // An affine or a generic fiber joins no site chain, so only a single value of one can be built.
  if (lowering.graph.declares(op.name)) return !lowering.kinds.of(node).is_field();
  return std::ranges::count(constructors, op.name) > 0;
}

Result<> construct(Lowering& lowering, NodeId node, const Op::Call& op) {
  std::vector<Ex> leaves;
  for (NodeId argument : op.args) {
    for (std::size_t j = 0; j < lowering.elem_of(argument).dim(); ++j) {
      leaves.push_back(lowering.at(argument, j));
    }
  }
  if (leaves.size() != lowering.elem_of(node).dim()) return kinds::outside_slice(op.name);
  lowering.put(node, [&](std::size_t j) { return leaves[j]; });
  return {};
}

Result<> hex(Lowering& lowering, NodeId node, const Op::Call& op) {
  auto color = kinds::color_literal(lowering.graph, node);
  if (!color) {
    return base::fail("`hex`: `{}` is not a color — `#rgb` or `#rrggbb`, the `#` optional",
                      lowering.graph.as<Op::Str>(op.args.front())->text);
  }
  std::vector<Ex> channels;
  for (double channel : *color) channels.push_back(lowering.real(channel));
  lowering.bind(node, val::Comps{std::move(channels)});
  return {};
}

const Builtin* find_builtin(std::string_view name) {
  for (std::span<const Builtin> family :
       {mathematics_builtins(), integer_builtins(), reduction_builtins(), structure_builtins(),
        linear_algebra_builtins(), color_builtins()}) {
    auto found = std::ranges::find(family, name, &Builtin::name);
    if (found != family.end()) return &*found;
  }
  return nullptr;
}

}  // namespace

Result<> call(Lowering& lowering, NodeId node, const Op::Call& op) {
  if (constructs(lowering, node, op)) return construct(lowering, node, op);
  if (op.name == "hex") return hex(lowering, node, op);
  const Builtin* builtin = find_builtin(op.name);
  if (!builtin) return kinds::outside_slice(op.name);
  builtin->lower(lowering, {node, op.name, op.args});
  return {};
}

}  // namespace sorvel::kernel::lower
