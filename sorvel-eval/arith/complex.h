// Complex arithmetic: + − * / by formulas that the compiled engines repeat step for step, and the
// elementary functions, which no kernel computes, by the C library's.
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

/// The elementary functions on their principal branches, at the compute width.
Cx cx_cos(Cx z);
Cx cx_sin(Cx z);
Cx cx_tan(Cx z);
Cx cx_exp(Cx z);
Cx cx_log(Cx z);
Cx cx_sqrt(Cx z);
Cx cx_asin(Cx z);
Cx cx_acos(Cx z);
Cx cx_atan(Cx z);

}  // namespace sorvel_eval::eval::arith::fiber
