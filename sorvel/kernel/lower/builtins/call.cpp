#include <algorithm>
#include <array>
#include <utility>

#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/queries.h"
#include "sorvel/kernel/kinds/literals.h"
#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

/// Where a builtin's lowering lies.
enum class Lowering : std::uint8_t {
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

struct LoweringRow {
  BuiltinId id;
  Lowering lowering;
};

using enum BuiltinId;
constexpr Lowering outside = Lowering::Outside;

// clang-format off
constexpr LoweringRow lowered[] = {
    {Vec, Lowering::Constructed}, {Site, Lowering::Constructed}, {Mat, Lowering::Constructed},
    {Complex, Lowering::Constructed}, {Extent, Lowering::Constructed},
    {Hex, Lowering::Hex},
    {Conj, Lowering::Mathematics}, {Arg, Lowering::Mathematics}, {Sin, Lowering::Mathematics},
    {Cos, Lowering::Mathematics}, {Tan, Lowering::Mathematics}, {Asin, Lowering::Mathematics},
    {Acos, Lowering::Mathematics}, {Atan, Lowering::Mathematics}, {Atan2, Lowering::Mathematics},
    {Exp, Lowering::Mathematics}, {Log, Lowering::Mathematics}, {Log10, Lowering::Mathematics},
    {Sqrt, Lowering::Mathematics}, {Abs, Lowering::Mathematics}, {Sign, Lowering::Mathematics},
    {Clamp, Lowering::Mathematics},
    {Div, Lowering::Integers}, {Mod, Lowering::Integers}, {BitAnd, Lowering::Integers},
    {BitOr, Lowering::Integers}, {BitXor, Lowering::Integers}, {ILog2, Lowering::Integers},
    {Floor, Lowering::Integers},
    {Sum, Lowering::Reductions}, {Mean, Lowering::Reductions}, {Min, Lowering::Reductions},
    {Max, Lowering::Reductions}, {ArgMin, Lowering::Reductions}, {ArgMax, Lowering::Reductions},
    {Array, Lowering::Structure}, {Concat, Lowering::Structure}, {Flatten, Lowering::Structure},
    {Space, Lowering::Structure}, {Interior, Lowering::Structure}, {Exterior, Lowering::Structure},
    {Len, Lowering::Structure},
    {Det, Lowering::LinearAlgebra}, {Dot, Lowering::LinearAlgebra}, {Norm, Lowering::LinearAlgebra},
    {Inv, Lowering::LinearAlgebra},
    {Rgb, Lowering::Colors}, {Oklch, Lowering::Colors}, {Mix, Lowering::Colors},
    {Interp, Lowering::Colors}, {Step, Lowering::Colors},
};

constexpr LoweringRow interpreted[] = {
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

constexpr std::array<LoweringRow, builtins::builtin_count> lowerings =
    builtins::by_id(lowered, interpreted);

Lowering lowering_of(const Op::Call& op) {
  return op.builtin ? lowerings[std::to_underlying(*op.builtin)].lowering : Lowering::Outside;
}

bool constructs(const Lo& lo, NodeId node, const Op::Call& op) {
  if (graph::stated_product(op.name, op.args.size()) || graph::prod_by_name(lo.graph, op.name)) {
    return true;
  }
  // An affine or a generic fiber joins no site chain, so only a single value of one can be built.
  if (lo.graph.declares(op.name)) return !lo.kinds.of(node).is_field();
  return lowering_of(op) == Lowering::Constructed;
}

Result<> construct(Lo& lo, NodeId node, const Op::Call& op) {
  std::vector<Ex> leaves;
  for (NodeId argument : op.args) {
    for (std::size_t j = 0; j < lo.elem_of(argument).dim(); ++j) {
      leaves.push_back(lo.at(argument, j));
    }
  }
  if (leaves.size() != lo.elem_of(node).dim()) return kinds::outside_slice(op.name);
  lo.put(node, [&](std::size_t j) { return leaves[j]; });
  return {};
}

Result<> hex(Lo& lo, NodeId node, const Op::Call& op) {
  auto color = kinds::color_literal(lo.graph, node);
  if (!color) {
    return base::fail("`hex`: `{}` is not a color — `#rgb` or `#rrggbb`, the `#` optional",
                      lo.graph.as<Op::Str>(op.args.front())->text);
  }
  std::vector<Ex> channels;
  for (double channel : *color) channels.push_back(lo.real(channel));
  lo.bind(node, val::Comps{std::move(channels)});
  return {};
}

std::span<const BuiltinLowering> family(Lowering lowering) {
  switch (lowering) {
    case Lowering::Mathematics: return mathematics_builtins();
    case Lowering::Integers: return integer_builtins();
    case Lowering::Reductions: return reduction_builtins();
    case Lowering::Structure: return structure_builtins();
    case Lowering::LinearAlgebra: return linear_algebra_builtins();
    case Lowering::Colors: return color_builtins();
    case Lowering::Outside:
    case Lowering::Constructed:
    case Lowering::Hex: return {};
  }
  base::unreachable("every lowering has its family");
}

const BuiltinLowering* find_lowering(const Op::Call& op) {
  std::span<const BuiltinLowering> rows = family(lowering_of(op));
  auto found = std::ranges::find(rows, op.builtin, &BuiltinLowering::id);
  return found == rows.end() ? nullptr : &*found;
}

}  // namespace

Result<> call(Lo& lo, NodeId node, const Op::Call& op) {
  if (constructs(lo, node, op)) return construct(lo, node, op);
  if (lowering_of(op) == Lowering::Hex) return hex(lo, node, op);
  const BuiltinLowering* builtin = find_lowering(op);
  if (!builtin) return kinds::outside_slice(op.name);
  builtin->lower(lo, {node, builtin->id, op.name, op.args});
  return {};
}

}  // namespace sorvel::kernel::lower
