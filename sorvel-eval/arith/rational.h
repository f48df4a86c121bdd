// Exact arithmetic over fields of fractions.
#pragma once

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::fiber {

/// The two planes of the reduced fractions `numerators / denominators`. Either may be a single
/// element that stands for all.
Result<Planes> fractions(const Plane& numerators, const Plane& denominators);

/// `/` between two fields of Ints, which gives Rationals even where it comes out whole.
Result<Value> int_division(const ArrayData& a, const ArrayData& b);

/// Whether one operand holds Rationals and the other holds numbers that promote with them.
bool rational_operands(const Value& a, const Value& b);

/// `+ - * / ^` of `rational_operands`. Beside a Real or a Complex the result is no longer exact.
Result<Value> rational_binop(BinOp op, const Value& a, const Value& b);

}  // namespace sorvel_eval::eval::arith::fiber
