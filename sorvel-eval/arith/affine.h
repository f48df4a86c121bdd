// The arithmetic of positions and displacements, as `binop` hands it on.
#pragma once

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::binop {

/// An operand is a Site or a declared point. Two points subtract, a displacement moves one, and all
/// else is refused.
Result<Value> affine_binop(BinOp op, const Value& a, const Value& b);

/// An operand is an Extent and neither is a point. Extents add, subtract and scale by an Int.
Result<Value> site_binop(BinOp op, const Value& a, const Value& b);

}  // namespace sorvel_eval::eval::arith::binop
