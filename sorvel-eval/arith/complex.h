// Complex arithmetic, by the plain formulas that the compiled engines repeat. `std::complex` would
// give other bits, since it rescales and rescues infinities.
#pragma once

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::fiber {

/// Whether one operand holds Complex numbers and the other is a number or any field.
bool complex_operands(const Value& a, const Value& b);

/// `+ - * / ^` of `complex_operands`. A power must be whole.
Result<Value> complex_binop(BinOp op, const Value& a, const Value& b);

template <class T>
struct ComplexOf {
  T re;
  T im;
};

using Cx = ComplexOf<double>;

/// The elementary functions on their principal branches, with every step at the compute width.
Cx cx_cos(Cx z);
Cx cx_sin(Cx z);
Cx cx_exp(Cx z);
Cx cx_log(Cx z);
Cx cx_sqrt(Cx z);
Cx cx_asin(Cx z);
Cx cx_acos(Cx z);
Cx cx_atan(Cx z);
Cx cx_div(Cx z, Cx w);

}  // namespace sorvel_eval::eval::arith::fiber
