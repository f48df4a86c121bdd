#include "sorvel/kernel/lower/builtins/integers.h"

#include "sorvel/kernel/lower/builtins/families.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

/// `div` and `mod`, whose remainder is never negative.
void euclidean(Lowering& lowering, const CallNode& call) {
  Ex x = lowering.values.int_at(call.args[0]);
  Ex y = lowering.values.int_at(call.args[1]);
  Ex zero = lowering.build.integer(0);
  bool is_positive = lowering.build.constant(y) > 0;
  if (!is_positive) {
    lowering.guards.check(lowering.build.bin(INe, y, zero), FailCode::ZeroDivisor,
                          base::format("`{}` must take a nonzero divisor", call.name));
    lowering.guards.check(
        lowering.build.bin(Or, lowering.build.bin(INe, y, lowering.build.integer(-1)),
                           lowering.build.bin(INe, x, lowering.build.least_int())),
        FailCode::IntRange, base::format("`{}` of the least Int by −1", call.name));
  }
  auto by_sign = [&](Ex when_negative, Ex when_positive) {
    return is_positive
               ? when_positive
               : lowering.build.sel(lowering.build.bin(ILt, y, zero), when_negative, when_positive);
  };
  Ex remainder = lowering.emitter.let(reg_name("r", call.node), lowering.build.bin(IRem, x, y));
  Ex truncated = remainder;
  Ex corrected =
      by_sign(lowering.build.bin(ISub, remainder, y), lowering.build.bin(IAdd, remainder, y));
  if (call.builtin == BuiltinId::Div) {
    truncated = lowering.emitter.let(reg_name("q", call.node), lowering.build.bin(IDiv, x, y));
    Ex one = lowering.build.integer(1);
    corrected =
        by_sign(lowering.build.bin(IAdd, truncated, one), lowering.build.bin(ISub, truncated, one));
  }
  lowering.values.put(call.node, lowering.build.sel(lowering.build.bin(ILt, remainder, zero),
                                                    corrected, truncated));
}

template <BOp op>
void bitwise(Lowering& lowering, const CallNode& call) {
  lowering.values.put(call.node, lowering.build.bin(op, lowering.values.int_at(call.args[0]),
                                                    lowering.values.int_at(call.args[1])));
}

void ilog2(Lowering& lowering, const CallNode& call) {
  Ex x = lowering.values.int_at(call.args[0]);
  lowering.guards.check(lowering.build.bin(IGt, x, lowering.build.integer(0)),
                        FailCode::Ilog2Domain, "`ilog2` must take a positive integer");
  lowering.values.put(call.node, lowering.build.call(Fun::ILog2, x));
}

void floor(Lowering& lowering, const CallNode& call) {
  Ex x = lowering.values.at(call.args[0]);
  if (lowering.build.ty_of(x) == Ty::Int) return lowering.values.put(call.node, x);
  Reg whole = lowering.build.reg(reg_name("q", call.node), Ty::Int);
  lowering.emitter.emit(
      stmt::Floor{whole, x, lowering.guards.guard(),
                  "`floor` must answer a whole number in ℤ's own range, and a NaN or an "
                  "infinity has no floor"});
  lowering.values.put(call.node, lowering.build.r(whole));
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Div, euclidean},        {BuiltinId::Mod, euclidean},
    {BuiltinId::BitAnd, bitwise<IAnd>}, {BuiltinId::BitOr, bitwise<IOr>},
    {BuiltinId::BitXor, bitwise<IXor>}, {BuiltinId::ILog2, ilog2},
    {BuiltinId::Floor, floor},
};

constexpr FamilyLowerings lowerings = placed_in(Family::Integers, rows);

}  // namespace

const FamilyLowerings& integer_builtins() { return lowerings; }

}  // namespace sorvel::kernel::lower
