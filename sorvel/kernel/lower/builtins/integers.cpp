#include "sorvel/kernel/lower/builtins/integers.h"

#include "sorvel/kernel/lower/builtins/families.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

/// `div` and `mod`, whose remainder is never negative.
void euclidean(Lowering& lowering, const CallNode& call) {
  Ex x = lowering.int_at(call.args[0]);
  Ex y = lowering.int_at(call.args[1]);
  Ex zero = lowering.integer(0);
  bool is_positive = lowering.constant(y) > 0;
  if (!is_positive) {
    lowering.check(lowering.bin(INe, y, zero), FailCode::ZeroDivisor,
                   base::format("`{}` must take a nonzero divisor", call.name));
    lowering.check(lowering.bin(Or, lowering.bin(INe, y, lowering.integer(-1)),
                                lowering.bin(INe, x, lowering.least_int())),
                   FailCode::IntRange, base::format("`{}` of the least Int by −1", call.name));
  }
  auto by_sign = [&](Ex when_negative, Ex when_positive) {
    return is_positive ? when_positive
                       : lowering.sel(lowering.bin(ILt, y, zero), when_negative, when_positive);
  };
  Ex remainder = lowering.let(reg_name("r", call.node), lowering.bin(IRem, x, y));
  Ex truncated = remainder;
  Ex corrected = by_sign(lowering.bin(ISub, remainder, y), lowering.bin(IAdd, remainder, y));
  if (call.builtin == BuiltinId::Div) {
    truncated = lowering.let(reg_name("q", call.node), lowering.bin(IDiv, x, y));
    Ex one = lowering.integer(1);
    corrected = by_sign(lowering.bin(IAdd, truncated, one), lowering.bin(ISub, truncated, one));
  }
  lowering.put(call.node, lowering.sel(lowering.bin(ILt, remainder, zero), corrected, truncated));
}

template <BOp op>
void bitwise(Lowering& lowering, const CallNode& call) {
  lowering.put(call.node,
               lowering.bin(op, lowering.int_at(call.args[0]), lowering.int_at(call.args[1])));
}

void ilog2(Lowering& lowering, const CallNode& call) {
  Ex x = lowering.int_at(call.args[0]);
  lowering.check(lowering.bin(IGt, x, lowering.integer(0)), FailCode::Ilog2Domain,
                 "`ilog2` must take a positive integer");
  lowering.put(call.node, lowering.call(Fun::ILog2, x));
}

void floor(Lowering& lowering, const CallNode& call) {
  Ex x = lowering.at(call.args[0]);
  if (lowering.ty_of(x) == Ty::Int) return lowering.put(call.node, x);
  Reg whole = lowering.reg(reg_name("q", call.node), Ty::Int);
  lowering.emit(stmt::Floor{whole, x, lowering.guard(),
                            "`floor` must answer a whole number in ℤ's own range, and a NaN or an "
                            "infinity has no floor"});
  lowering.put(call.node, lowering.r(whole));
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
