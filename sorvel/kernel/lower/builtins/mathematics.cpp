#include "sorvel/kernel/lower/builtins/mathematics.h"

#include "sorvel/kernel/lower/builtins/families.h"
#include "sorvel/kernel/lower/real_functions.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;
using value::ElemKind;

template <Fun function>
void elementary(Lowering& lowering, const CallNode& call) {
  lowering.values.put(call.node, [&](std::size_t j) {
    return lowering.build.call(function, lowering.values.real_at(call.args[0], j));
  });
}

void atan2(Lowering& lowering, const CallNode& call) {
  lowering.values.put(call.node,
                      lowering.build.call(Fun::Atan2, lowering.values.real_at(call.args[0]),
                                          lowering.values.real_at(call.args[1])));
}

/// Of a Complex, both parts of the library's function of a Complex, as the evaluator takes it;
/// of a Real, the library's function of a Real.
template <Fun function>
void analytic(Lowering& lowering, const CallNode& call) {
  NodeId argument = call.args[0];
  if (!lowering.context.elem_of(argument).is(ElemKind::Complex)) {
    return elementary<function>(lowering, call);
  }
  Ex x = lowering.values.at(argument);
  Ex y = lowering.values.at(argument, 1);
  lowering.values.put(call.node, [&](std::size_t j) {
    return lowering.build.call(complex_part_of(function, j == 1), x, y);
  });
}

void abs(Lowering& lowering, const CallNode& call) {
  NodeId argument = call.args[0];
  Ex x = lowering.values.at(argument);
  if (lowering.context.elem_of(argument).is(ElemKind::Complex)) {
    lowering.values.put(call.node,
                        lowering.build.call(Fun::Hypot, x, lowering.values.at(argument, 1)));
  } else if (lowering.context.kinds.of(call.node).is_int()) {
    Ex negated = lowering.guards.ring(reg_name("z", call.node), RingOp::Sub,
                                      lowering.build.integer(0), x, "`abs` in ℤ");
    lowering.values.put(
        call.node,
        lowering.build.sel(lowering.build.bin(ILt, x, lowering.build.integer(0)), negated, x));
  } else {
    elementary<Fun::Abs>(lowering, call);
  }
}

void sign(Lowering& lowering, const CallNode& call) {
  bool rational = lowering.context.elem_of(call.node).leaf().is(ElemKind::Rational);
  lowering.values.put(call.node, [&](std::size_t j) {
    if (rational && j % 2 == 1) return lowering.build.integer(1);
    Ex x = lowering.values.at(call.args[0], j);
    bool is_int = lowering.build.ty_of(x) == Ty::Int;
    auto number = [&](int value) {
      return is_int ? lowering.build.integer(value) : lowering.build.real(value);
    };
    Ex unless_negative = lowering.build.sel(lowering.build.bin(is_int ? IGt : Gt, x, number(0)),
                                            number(1), number(0));
    Ex ordered = lowering.build.sel(lowering.build.bin(is_int ? ILt : Lt, x, number(0)), number(-1),
                                    unless_negative);
    return is_int ? ordered : lowering.build.sel(lowering.build.call(Fun::IsNan, x), x, ordered);
  });
}

/// The bounds may come in either order, and one that is NaN bounds nothing.
void clamp(Lowering& lowering, const CallNode& call) {
  const std::vector<NodeId>& bounds = lowering.context.graph.as<Op::List>(call.args[1])->items;
  Ty carrier = lowering.context.carriers(call.node).front();
  BOp at_most = carrier == Ty::Int ? ILe : Le;
  Ex x = lowering.build.conv(lowering.values.at(call.args[0]), carrier);
  Ex a = lowering.build.conv(lowering.values.at(bounds[0]), carrier);
  Ex b = lowering.build.conv(lowering.values.at(bounds[1]), carrier);
  Ex in_order = lowering.build.bin(at_most, a, b);
  Ex low = lowering.emitter.let(reg_name("lo", call.node), lowering.build.sel(in_order, a, b));
  Ex high = lowering.emitter.let(reg_name("hi", call.node), lowering.build.sel(in_order, b, a));
  Ex raised = lowering.emitter.let(reg_name("y", call.node),
                                   lowering.build.sel(lowering.build.bin(at_most, x, low), low, x));
  lowering.values.put(call.node,
                      lowering.build.sel(lowering.build.bin(at_most, high, raised), high, raised));
}

void conj(Lowering& lowering, const CallNode& call) {
  bool is_complex = lowering.context.elem_of(call.args[0]).is(ElemKind::Complex);
  lowering.values.put(call.node, [&](std::size_t j) {
    if (j == 0) return lowering.values.at(call.args[0]);
    return is_complex ? lowering.build.neg(lowering.values.at(call.args[0], 1))
                      : lowering.build.real(0.0);
  });
}

void arg(Lowering& lowering, const CallNode& call) {
  bool is_complex = lowering.context.elem_of(call.args[0]).is(ElemKind::Complex);
  Ex imaginary = is_complex ? lowering.values.at(call.args[0], 1) : lowering.build.real(0.0);
  lowering.values.put(
      call.node, lowering.build.call(Fun::Atan2, imaginary, lowering.values.real_at(call.args[0])));
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Sin, analytic<Fun::Sin>},
    {BuiltinId::Cos, analytic<Fun::Cos>},
    {BuiltinId::Tan, analytic<Fun::Tan>},
    {BuiltinId::Asin, analytic<Fun::Asin>},
    {BuiltinId::Acos, analytic<Fun::Acos>},
    {BuiltinId::Atan, analytic<Fun::Atan>},
    {BuiltinId::Exp, analytic<Fun::Exp>},
    {BuiltinId::Log, analytic<Fun::Log>},
    {BuiltinId::Log10, elementary<Fun::Log10>},
    {BuiltinId::Sqrt, analytic<Fun::Sqrt>},
    {BuiltinId::Atan2, atan2},
    {BuiltinId::Abs, abs},
    {BuiltinId::Sign, sign},
    {BuiltinId::Clamp, clamp},
    {BuiltinId::Conj, conj},
    {BuiltinId::Arg, arg},
};

constexpr FamilyLowerings lowerings = placed_in(Family::Mathematics, rows);

}  // namespace

const FamilyLowerings& mathematics_builtins() { return lowerings; }

}  // namespace sorvel::kernel::lower
