#include "sorvel/kernel/lower/builtins/call.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sorvel/graph/builtin_id.h"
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

using builtins::BuiltinId;

/// Where a builtin's lowering lies.
enum class Family : std::uint8_t {
  Outside,      ///< No kernel computes it.
  Constructed,  ///< Its value is laid out as the leaves of its arguments, one after another.
  Hex,          ///< Its colour is read from its literal.
  Mathematics,
  Integers,
  Reductions,
  Structure,
  LinearAlgebra,
  Colors,
};

struct FamilyRow {
  BuiltinId id;
  Family family;
};

using enum BuiltinId;
constexpr Family outside = Family::Outside;

// clang-format off
constexpr FamilyRow lowered[] = {
    {Vec, Family::Constructed}, {Site, Family::Constructed}, {Mat, Family::Constructed},
    {Complex, Family::Constructed}, {Extent, Family::Constructed},
    {Hex, Family::Hex},
    {Conj, Family::Mathematics}, {Arg, Family::Mathematics}, {Sin, Family::Mathematics},
    {Cos, Family::Mathematics}, {Tan, Family::Mathematics}, {Asin, Family::Mathematics},
    {Acos, Family::Mathematics}, {Atan, Family::Mathematics}, {Atan2, Family::Mathematics},
    {Exp, Family::Mathematics}, {Log, Family::Mathematics}, {Log10, Family::Mathematics},
    {Sqrt, Family::Mathematics}, {Abs, Family::Mathematics}, {Sign, Family::Mathematics},
    {Clamp, Family::Mathematics},
    {Div, Family::Integers}, {Mod, Family::Integers}, {BitAnd, Family::Integers},
    {BitOr, Family::Integers}, {BitXor, Family::Integers}, {ILog2, Family::Integers},
    {Floor, Family::Integers},
    {Sum, Family::Reductions}, {Mean, Family::Reductions}, {Min, Family::Reductions},
    {Max, Family::Reductions}, {ArgMin, Family::Reductions}, {ArgMax, Family::Reductions},
    {Array, Family::Structure}, {Concat, Family::Structure}, {Flatten, Family::Structure},
    {Space, Family::Structure}, {Interior, Family::Structure}, {Exterior, Family::Structure},
    {Len, Family::Structure},
    {Det, Family::LinearAlgebra}, {Dot, Family::LinearAlgebra}, {Norm, Family::LinearAlgebra},
    {Inv, Family::LinearAlgebra},
    {Rgb, Family::Colors}, {Oklch, Family::Colors}, {Mix, Family::Colors},
    {Interp, Family::Colors}, {Step, Family::Colors},
};

constexpr FamilyRow interpreted[] = {
    {Append, outside}, {Reshape, outside}, {Transpose, outside}, {SwapAxes, outside},
    {Shape, outside}, {Start, outside}, {Upper, outside}, {Shift, outside}, {Partition, outside},
    {Tile, outside}, {Rel, outside}, {Diag, outside}, {Trace, outside}, {Solve, outside},
    {Covec, outside}, {Metric, outside}, {Pull, outside}, {XExtent, outside}, {YExtent, outside},
    {ZExtent, outside}, {Rot, outside}, {Pad, outside}, {Width, outside}, {Center, outside},
    {Dft, outside}, {IDft, outside}, {ArgSort, outside}, {Sort, outside}, {Median, outside},
    {Std, outside}, {CumSum, outside}, {BinCount, outside}, {Ticks, outside}, {Fmt, outside},
    {Str, outside}, {Frame, outside}, {Load, outside}, {Merge, outside}, {Keys, outside},
    {Values, outside}, {Refuse, outside}, {Join, outside}, {Split, outside}, {Slice, outside},
    {Trim, outside}, {LPad, outside}, {RPad, outside}, {Contains, outside}, {StartsWith, outside},
    {EndsWith, outside}, {Rgba, outside}, {Line, outside}, {Area, outside}, {Points, outside},
    {Marks, outside}, {Segments, outside}, {Span, outside}, {Labels, outside}, {Faces, outside},
    {Edges, outside},
};
// clang-format on

constexpr std::array<FamilyRow, builtins::builtin_count> families =
    builtins::by_id(lowered, interpreted);

Family family_of(const Op::Call& op) {
  return op.builtin() ? families[std::to_underlying(*op.builtin())].family : Family::Outside;
}

bool constructs(const Lowering& lowering, NodeId node, const Op::Call& op) {
  if (op.called.is<graph::Called::Product>() || graph::constructed_product(lowering.graph, op))
    return true;
  // An affine or a generic fiber joins no site chain, so only a single value of one can be built.
  if (op.called.is<graph::Called::Constructor>()) return !lowering.kinds.of(node).is_field();
  return family_of(op) == Family::Constructed;
}

Result<> construct(Lowering& lowering, NodeId node, const Op::Call& op) {
  std::vector<Ex> leaves;
  for (NodeId argument : op.args) {
    for (std::size_t j = 0; j < lowering.elem_of(argument).dim(); ++j) {
      leaves.push_back(lowering.at(argument, j));
    }
  }
  if (leaves.size() != lowering.elem_of(node).dim())
    return kinds::outside_slice(graph::spelling(op.called));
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

std::span<const BuiltinLowering> family_rows(Family family) {
  switch (family) {
    case Family::Mathematics: return mathematics_builtins();
    case Family::Integers: return integer_builtins();
    case Family::Reductions: return reduction_builtins();
    case Family::Structure: return structure_builtins();
    case Family::LinearAlgebra: return linear_algebra_builtins();
    case Family::Colors: return color_builtins();
    case Family::Outside:
    case Family::Constructed:
    case Family::Hex: return {};
  }
  base::unreachable("every lowering has its family");
}

const BuiltinLowering* find_lowering(const Op::Call& op) {
  std::span<const BuiltinLowering> rows = family_rows(family_of(op));
  auto found = std::ranges::find(rows, op.builtin(), &BuiltinLowering::id);
  return found == rows.end() ? nullptr : &*found;
}

}  // namespace

Result<> call(Lowering& lowering, NodeId node, const Op::Call& op) {
  if (constructs(lowering, node, op)) return construct(lowering, node, op);
  if (family_of(op) == Family::Hex) return hex(lowering, node, op);
  const BuiltinLowering* builtin = find_lowering(op);
  if (!builtin) return kinds::outside_slice(graph::spelling(op.called));
  builtin->lower(lowering, {node, builtin->id, builtins::builtin_name(builtin->id), op.args});
  return {};
}

}  // namespace sorvel::kernel::lower
