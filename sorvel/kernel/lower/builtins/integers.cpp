// The builtins that answer an Int. No operation of the IR traps, so a check is all that they need.

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

/// `div` and `mod`, whose remainder is never negative.
void euclidean(Lo& lo, const Call& call) {
  Ex x = lo.int_at(call.args[0]);
  Ex y = lo.int_at(call.args[1]);
  Ex zero = lo.integer(0);
  bool is_positive = lo.constant(y) > 0;
  if (!is_positive) {
    lo.check(lo.bin(INe, y, zero), FailCode::ZeroDivisor,
             base::format("`{}` must take a nonzero divisor", call.name));
    lo.check(lo.bin(Or, lo.bin(INe, y, lo.integer(-1)), lo.bin(INe, x, lo.least_int())),
             FailCode::IntRange, base::format("`{}` of the least Int by −1", call.name));
  }
  auto by_sign = [&](Ex when_negative, Ex when_positive) {
    return is_positive ? when_positive : lo.sel(lo.bin(ILt, y, zero), when_negative, when_positive);
  };
  Ex remainder = lo.let(reg_name("r", call.node), lo.bin(IRem, x, y));
  Ex truncated = remainder;
  Ex corrected = by_sign(lo.bin(ISub, remainder, y), lo.bin(IAdd, remainder, y));
  if (call.builtin == BuiltinId::Div) {
    truncated = lo.let(reg_name("q", call.node), lo.bin(IDiv, x, y));
    Ex one = lo.integer(1);
    corrected = by_sign(lo.bin(IAdd, truncated, one), lo.bin(ISub, truncated, one));
  }
  lo.put(call.node, lo.sel(lo.bin(ILt, remainder, zero), corrected, truncated));
}

template <BOp op>
void bitwise(Lo& lo, const Call& call) {
  lo.put(call.node, lo.bin(op, lo.int_at(call.args[0]), lo.int_at(call.args[1])));
}

void ilog2(Lo& lo, const Call& call) {
  Ex x = lo.int_at(call.args[0]);
  lo.check(lo.bin(IGt, x, lo.integer(0)), FailCode::Ilog2Domain,
           "`ilog2` must take a positive integer");
  lo.put(call.node, lo.call(Fun::ILog2, x));
}

void floor(Lo& lo, const Call& call) {
  Ex x = lo.at(call.args[0]);
  if (lo.ty_of(x) == Ty::Int) return lo.put(call.node, x);
  Reg whole = lo.reg(reg_name("q", call.node), Ty::Int);
  lo.emit(stmt::Floor{whole, x, lo.guard(),
                      "`floor` must answer a whole number in ℤ's own range, and a NaN or an "
                      "infinity has no floor"});
  lo.put(call.node, lo.r(whole));
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Div, euclidean},        {BuiltinId::Mod, euclidean},
    {BuiltinId::BitAnd, bitwise<IAnd>}, {BuiltinId::BitOr, bitwise<IOr>},
    {BuiltinId::BitXor, bitwise<IXor>}, {BuiltinId::ILog2, ilog2},
    {BuiltinId::Floor, floor},
};

}  // namespace

std::span<const BuiltinLowering> integer_builtins() { return rows; }

}  // namespace sorvel::kernel::lower
