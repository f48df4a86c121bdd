#include "sorvel/kernel/lower/builtins/call.h"

#include <utility>

#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/queries.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/kernel/lower/builtins/colors.h"
#include "sorvel/kernel/lower/builtins/families.h"
#include "sorvel/kernel/lower/builtins/integers.h"
#include "sorvel/kernel/lower/builtins/linear_algebra.h"
#include "sorvel/kernel/lower/builtins/mathematics.h"
#include "sorvel/kernel/lower/builtins/reductions.h"
#include "sorvel/kernel/lower/builtins/structure.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

Family family_of(const Op::Call& op) {
  std::optional<BuiltinId> builtin = op.builtin();
  return builtin ? lower::family_of(*builtin) : Family::Outside;
}

bool constructs(const Lowering& lowering, NodeId node, const Op::Call& op) {
  if (op.called.is<graph::Called::Product>() ||
      graph::constructed_product(lowering.context.graph, op))
    return true;
  // An affine or a generic fiber joins no site chain, so only a single value of one can be built.
  if (op.called.is<graph::Called::Constructor>())
    return !lowering.context.kinds.of(node).is_field();
  return family_of(op) == Family::Constructed;
}

Result<> construct(Lowering& lowering, NodeId node, const Op::Call& op) {
  std::vector<Ex> leaves;
  for (NodeId argument : op.args) {
    for (std::size_t j = 0; j < lowering.context.elem_of(argument).dim(); ++j) {
      leaves.push_back(lowering.values.at(argument, j));
    }
  }
  if (leaves.size() != lowering.context.elem_of(node).dim())
    return kinds::outside_slice(graph::spelling(op.called));
  // A Bool component is held in its carrier.
  std::vector<Ty> carriers = lowering.context.carriers(node);
  lowering.values.put(node,
                      [&](std::size_t j) { return lowering.build.conv(leaves[j], carriers[j]); });
  return {};
}

Result<> hex(Lowering& lowering, NodeId node, const Op::Call& op) {
  auto color = kinds::color_literal(lowering.context.graph, node);
  if (!color) {
    return base::fail("`hex`: `{}` is not a color — `#rgb` or `#rrggbb`, the `#` optional",
                      lowering.context.graph.as<Op::Str>(op.args.front())->text);
  }
  std::vector<Ex> channels;
  for (double channel : *color) channels.push_back(lowering.build.real(channel));
  lowering.bindings.bind(node, val::Comps{std::move(channels)});
  return {};
}

const FamilyLowerings* family_lowerings(Family family) {
  switch (family) {
    case Family::Mathematics: return &mathematics_builtins();
    case Family::Integers: return &integer_builtins();
    case Family::Reductions: return &reduction_builtins();
    case Family::Structure: return &structure_builtins();
    case Family::LinearAlgebra: return &linear_algebra_builtins();
    case Family::Colors: return &color_builtins();
    case Family::Outside:
    case Family::Constructed:
    case Family::Hex: return nullptr;
  }
  base::unreachable("every lowering has its family");
}

/// Every builtin of a family has its lowering there, which the family's table checks.
LowerCall find_lowering(const Op::Call& op) {
  const FamilyLowerings* lowerings = family_lowerings(family_of(op));
  return lowerings ? (*lowerings)[std::to_underlying(*op.builtin())] : nullptr;
}

}  // namespace

Result<> call(Lowering& lowering, NodeId node, const Op::Call& op) {
  if (constructs(lowering, node, op)) return construct(lowering, node, op);
  if (family_of(op) == Family::Hex) return hex(lowering, node, op);
  LowerCall lower = find_lowering(op);
  if (!lower) return kinds::outside_slice(graph::spelling(op.called));
  BuiltinId builtin = *op.builtin();
  lower(lowering, {node, builtin, builtins::builtin_name(builtin), op.args});
  return {};
}

}  // namespace sorvel::kernel::lower
