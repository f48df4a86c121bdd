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

namespace sorvel_eval::builtins {
namespace {

using num::Bi;
using num::Un;

template <Un function>
Result<Value> elementwise(const Call& call) {
  return math::elementwise(call.name, function, call[0]);
}

constexpr HandlerRow rows[] = {
    {"sin", elementwise<Un::Sin>, exactly(1)},
    {"cos", elementwise<Un::Cos>, exactly(1)},
    {"tan", elementwise<Un::Tan>, exactly(1)},
    {"asin", elementwise<Un::Asin>, exactly(1)},
    {"acos", elementwise<Un::Acos>, exactly(1)},
    {"atan", elementwise<Un::Atan>, exactly(1)},
    {"log10", elementwise<Un::Log10>, exactly(1)},
    {"sqrt", elementwise<Un::Sqrt>, exactly(1)},
    {"abs", elementwise<Un::Abs>, exactly(1)},
    {"exp", math::exp, exactly(1)},
    {"log", math::log, exactly(1)},
    {"sign", math::sign, exactly(1)},
    {"floor", math::floor, exactly(1)},
    {"ilog2", math::ilog2, exactly(1)},
    {"clamp", math::clamp, exactly(2)},
    {"atan2", math::atan2, exactly(2)},

    {"complex", math::complex_ctor},
    {"conj", math::conj_array},
    {"arg", math::complex_part},
    {"dft", math::dft, exactly(1)},
    {"idft", math::idft, exactly(1)},

    {"div", math::quotient, exactly(2)},
    {"mod", math::remainder, exactly(2)},
    {"bitand", math::bit_and, exactly(2)},
    {"bitor", math::bit_or, exactly(2)},
    {"bitxor", math::bit_xor, exactly(2)},
    {"bincount", math::bincount, exactly(2)},

    {"min", [](const Call& call) { return math::extreme(call, Bi::Min); }},
    {"max", [](const Call& call) { return math::extreme(call, Bi::Max); }},
    {"argmin", [](const Call& call) { return math::arg_extreme(call, Bi::Min); }, exactly(1)},
    {"argmax", [](const Call& call) { return math::arg_extreme(call, Bi::Max); }, exactly(1)},
    {"sum", math::sum, exactly(1)},
    {"mean", math::mean, exactly(1)},
    {"std", math::std_dev, exactly(1)},
    {"sort", math::sort, exactly(1)},
    {"median", math::median, exactly(1)},
    {"cumsum", math::cumsum, exactly(1)},

    {"dot", [](const Call& call) { return linalg::dot_arrays(call.name, call[0], call[1]); },
     exactly(2)},
    {"norm", [](const Call& call) { return linalg::norm(call.name, call[0]); }, exactly(1)},
    {"det", linalg::det, exactly(1)},
    {"trace", linalg::trace, exactly(1)},
    {"inv", linalg::inv, exactly(1)},
    {"solve", linalg::solve, exactly(2)},
    {"mat", linalg::mat_ctor, at_least(1)},
    {"diag", linalg::diag, exactly(1)},
    {"rot", linalg::rot_ctor},
    {"covec", linalg::covec, at_least(1)},
    {"metric", linalg::metric},
    {"pull", linalg::pull, exactly(2)},
};

}  // namespace

std::span<const HandlerRow> numeric_rows() { return rows; }

}  // namespace sorvel_eval::builtins
