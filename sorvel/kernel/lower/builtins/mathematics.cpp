// The builtins that compute each site from the same site of their arguments, and cannot fail on
// Reals.

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;
using value::ElemKind;

template <Fun function>
void elementary(Lo& lo, const Call& call) {
  lo.put(call.node, [&](std::size_t j) { return lo.call(function, lo.real_at(call.args[0], j)); });
}

void atan2(Lo& lo, const Call& call) {
  lo.put(call.node, lo.call(Fun::Atan2, lo.real_at(call.args[0]), lo.real_at(call.args[1])));
}

void abs(Lo& lo, const Call& call) {
  NodeId argument = call.args[0];
  Ex x = lo.at(argument);
  if (lo.elem_of(argument).is(ElemKind::Complex)) {
    lo.put(call.node, lo.call(Fun::Hypot, x, lo.at(argument, 1)));
  } else if (lo.kinds.of(call.node).is_int()) {
    Ex negated = lo.ring(reg_name("z", call.node), RingOp::Sub, lo.integer(0), x, "`abs` in ℤ");
    lo.put(call.node, lo.sel(lo.bin(ILt, x, lo.integer(0)), negated, x));
  } else {
    elementary<Fun::Abs>(lo, call);
  }
}

void sign(Lo& lo, const Call& call) {
  bool rational = lo.elem_of(call.node).leaf().is(ElemKind::Rational);
  lo.put(call.node, [&](std::size_t j) {
    if (rational && j % 2 == 1) return lo.integer(1);
    Ex x = lo.at(call.args[0], j);
    bool is_int = lo.ty_of(x) == Ty::Int;
    auto number = [&](int value) { return is_int ? lo.integer(value) : lo.real(value); };
    Ex unless_negative = lo.sel(lo.bin(is_int ? IGt : Gt, x, number(0)), number(1), number(0));
    Ex ordered = lo.sel(lo.bin(is_int ? ILt : Lt, x, number(0)), number(-1), unless_negative);
    return is_int ? ordered : lo.sel(lo.call(Fun::IsNan, x), x, ordered);
  });
}

/// The bounds may come in either order, and one that is NaN bounds nothing.
void clamp(Lo& lo, const Call& call) {
  const std::vector<NodeId>& bounds = lo.graph.as<Op::List>(call.args[1])->items;
  Ty carrier = lo.carriers(call.node).front();
  BOp at_most = carrier == Ty::Int ? ILe : Le;
  Ex x = lo.conv(lo.at(call.args[0]), carrier);
  Ex a = lo.conv(lo.at(bounds[0]), carrier);
  Ex b = lo.conv(lo.at(bounds[1]), carrier);
  Ex in_order = lo.bin(at_most, a, b);
  Ex low = lo.let(reg_name("lo", call.node), lo.sel(in_order, a, b));
  Ex high = lo.let(reg_name("hi", call.node), lo.sel(in_order, b, a));
  Ex raised = lo.let(reg_name("y", call.node), lo.sel(lo.bin(at_most, x, low), low, x));
  lo.put(call.node, lo.sel(lo.bin(at_most, high, raised), high, raised));
}

void conj(Lo& lo, const Call& call) {
  bool is_complex = lo.elem_of(call.args[0]).is(ElemKind::Complex);
  lo.put(call.node, [&](std::size_t j) {
    if (j == 0) return lo.at(call.args[0]);
    return is_complex ? lo.neg(lo.at(call.args[0], 1)) : lo.real(0.0);
  });
}

void arg(Lo& lo, const Call& call) {
  bool is_complex = lo.elem_of(call.args[0]).is(ElemKind::Complex);
  Ex imaginary = is_complex ? lo.at(call.args[0], 1) : lo.real(0.0);
  lo.put(call.node, lo.call(Fun::Atan2, imaginary, lo.real_at(call.args[0])));
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Sin, elementary<Fun::Sin>},
    {BuiltinId::Cos, elementary<Fun::Cos>},
    {BuiltinId::Tan, elementary<Fun::Tan>},
    {BuiltinId::Asin, elementary<Fun::Asin>},
    {BuiltinId::Acos, elementary<Fun::Acos>},
    {BuiltinId::Atan, elementary<Fun::Atan>},
    {BuiltinId::Exp, elementary<Fun::Exp>},
    {BuiltinId::Log, elementary<Fun::Log>},
    {BuiltinId::Log10, elementary<Fun::Log10>},
    {BuiltinId::Sqrt, elementary<Fun::Sqrt>},
    {BuiltinId::Atan2, atan2},
    {BuiltinId::Abs, abs},
    {BuiltinId::Sign, sign},
    {BuiltinId::Clamp, clamp},
    {BuiltinId::Conj, conj},
    {BuiltinId::Arg, arg},
};

}  // namespace

std::span<const BuiltinLowering> mathematics_builtins() { return rows; }

}  // namespace sorvel::kernel::lower
