// The evaluator's handlers of mathematics, reductions and linear algebra.
#pragma once

#include "sorvel-eval/builtins/handler.h"
#include "sorvel-eval/builtins/linalg/construct.h"
#include "sorvel-eval/builtins/linalg/contract.h"
#include "sorvel-eval/builtins/linalg/eliminate.h"
#include "sorvel-eval/builtins/math/complex.h"
#include "sorvel-eval/builtins/math/elementwise.h"
#include "sorvel-eval/builtins/math/extremes.h"
#include "sorvel-eval/builtins/math/fourier.h"
#include "sorvel-eval/builtins/math/integer.h"
#include "sorvel-eval/builtins/math/order.h"
#include "sorvel-eval/builtins/math/sums.h"

namespace sorvel_eval::builtins::numeric {

using enum sorvel::builtins::BuiltinId;

using num::Bi;
using num::Un;

template <Un function>
Result<Value> elementwise(const BuiltinCall& call) {
  return math::elementwise(call.name, function, call[0]);
}

inline constexpr HandlerRow rows[] = {
    {Sin, elementwise<Un::Sin>, exactly(1)},
    {Cos, elementwise<Un::Cos>, exactly(1)},
    {Tan, elementwise<Un::Tan>, exactly(1)},
    {Asin, elementwise<Un::Asin>, exactly(1)},
    {Acos, elementwise<Un::Acos>, exactly(1)},
    {Atan, elementwise<Un::Atan>, exactly(1)},
    {Log10, elementwise<Un::Log10>, exactly(1)},
    {Sqrt, elementwise<Un::Sqrt>, exactly(1)},
    {Abs, elementwise<Un::Abs>, exactly(1)},
    {Exp, math::exp, exactly(1)},
    {Log, math::log, exactly(1)},
    {Sign, math::sign, exactly(1)},
    {Floor, math::floor, exactly(1)},
    {ILog2, math::ilog2, exactly(1)},
    {Clamp, math::clamp, exactly(2)},
    {Atan2, math::atan2, exactly(2)},

    {Complex, math::complex_ctor},
    {Conj, math::conj_array},
    {Arg, math::complex_part},
    {Dft, math::dft, exactly(1)},
    {IDft, math::idft, exactly(1)},

    {Div, math::quotient, exactly(2)},
    {Mod, math::remainder, exactly(2)},
    {BitAnd, math::bit_and, exactly(2)},
    {BitOr, math::bit_or, exactly(2)},
    {BitXor, math::bit_xor, exactly(2)},
    {BinCount, math::bincount, exactly(2)},

    {Min, [](const BuiltinCall& call) { return math::extreme(call, Bi::Min); }},
    {Max, [](const BuiltinCall& call) { return math::extreme(call, Bi::Max); }},
    {ArgMin, [](const BuiltinCall& call) { return math::arg_extreme(call, Bi::Min); }, exactly(1)},
    {ArgMax, [](const BuiltinCall& call) { return math::arg_extreme(call, Bi::Max); }, exactly(1)},
    {Sum, math::sum, exactly(1)},
    {Mean, math::mean, exactly(1)},
    {Std, math::std_dev, exactly(1)},
    {Sort, math::sort, exactly(1)},
    {Median, math::median, exactly(1)},
    {CumSum, math::cumsum, exactly(1)},

    {Dot, [](const BuiltinCall& call) { return linalg::dot_arrays(call.name, call[0], call[1]); },
     exactly(2)},
    {Norm, [](const BuiltinCall& call) { return linalg::norm(call.name, call[0]); }, exactly(1)},
    {Det, linalg::det, exactly(1)},
    {Trace, linalg::trace, exactly(1)},
    {Inv, linalg::inv, exactly(1)},
    {Solve, linalg::solve, exactly(2)},
    {Mat, linalg::mat_ctor, at_least(1)},
    {Diag, linalg::diag, exactly(1)},
    {Rot, linalg::rot_ctor},
    {Covec, linalg::covec, at_least(1)},
    {Metric, linalg::metric},
    {Pull, linalg::pull, exactly(2)},
};

}  // namespace sorvel_eval::builtins::numeric
