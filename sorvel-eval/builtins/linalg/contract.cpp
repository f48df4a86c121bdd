#include "sorvel-eval/builtins/linalg/contract.h"
#include "sorvel-eval/builtins/reals.h"

#include <optional>
#include <vector>

#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/builtins/math/elementwise.h"
#include "sorvel-eval/builtins/math/exact.h"
#include "sorvel-eval/builtins/sites.h"

namespace sorvel_eval::builtins::linalg {
namespace {

namespace lift = eval::arith::lift;
namespace arith = eval::arith;
namespace fibers = eval::arith::fiber;
namespace loops = eval::arith::loops;
using arith::BinOp;
using arith::is_field_of;
using math::Rat;

bool has_leaf(const Value& x, ElemKind kind) {
  std::optional<Elem> fiber = x.site_fiber();
  return fiber && fiber->leaf().is(kind);
}

bool is_fraction_vector(const Value& x) {
  return x.is_array() && x.as_array().elem().is_vec_of(ElemKind::Rational);
}

/// A component of a product, or the payload of a sum, which may be a plain scalar.
Result<Value> dot_part(std::string_view name, const Elem& fiber, const Value& a, const Value& b) {
  if (arith::is_real_or_int(fiber)) return arith::binop::binop(BinOp::Mul, a, b);
  return dot_arrays(name, a, b);
}

Result<Value> norm_part(std::string_view name, const Elem& fiber, const Value& x) {
  return arith::is_real_or_int(fiber) ? math::elementwise("abs", num::Un::Abs, x) : norm(name, x);
}

Result<Value> rational_dot(std::string_view name, const Value& a, const Value& b) {
  if (!is_fraction_vector(a) || !is_fraction_vector(b)) {
    return base::fail(
        "`{}` contracts two vectors of one width; this call is {} against {} (R:rational-fiber)",
        name, a.type_name(), b.type_name());
  }
  const ArrayData& x = a.as_array();
  const ArrayData& y = b.as_array();
  if (x.elem() != y.elem()) {
    return base::fail("`{}` contracts two vectors of one width, got {} and {}", name,
                      x.elem().fmt(), y.elem().fmt());
  }
  if (!x.same_box(y)) {
    return base::fail("`{}` contracts two fields over one box, got {} and {}", name, x.box_str(),
                      y.box_str());
  }
  std::vector<Rat> sums(x.count());
  for (std::size_t site = 0; site < sums.size(); ++site) {
    for (std::size_t k = 0; k < x.elem().width(); ++k) {
      Rat term = TRY(Rat::mul(x.rat_at(site, k), y.rat_at(site, k)));
      sums[site] = TRY(Rat::add(sums[site], term));
    }
  }
  return field_like(x, Elem::rational(), math::rat_planes(sums));
}

Result<Value> product_dot(std::string_view name, const Value& a, const Value& b) {
  bool product_first = is_field_of(a, ElemKind::Product);
  const Elem& product = (product_first ? a : b).as_array().elem();
  TRY(fibers::require_same_product(name, product, product_first ? b : a));
  std::vector<Value> left = fibers::product_parts(a.as_array());
  std::vector<Value> right = fibers::product_parts(b.as_array());
  return fibers::factorwise_map(name, product, [&](std::size_t i) {
    return dot_part(name, product.product_def()->fields[i].fiber, left[i], right[i]);
  });
}

Result<Value> sum_dot(std::string_view name, const Value& a, const Value& b) {
  bool sum_first = is_field_of(a, ElemKind::Sum);
  const Elem& sum = (sum_first ? a : b).as_array().elem();
  const Value& other = sum_first ? b : a;
  if (!is_field_of(other, ElemKind::Sum)) {
    return base::Failure(fibers::err_sum_pair(name, fibers::sum_named(sum), other));
  }
  const Elem& other_sum = other.as_array().elem();
  TRY(fibers::require_same_sum(name, sum, other_sum));
  fibers::Active left = TRY(fibers::active(name, a.as_array()));
  fibers::Active right = TRY(fibers::active(name, b.as_array()));
  const std::vector<value::Field>& variants = sum.sum_def()->variants;
  if (left.variant == right.variant) {
    return dot_part(name, variants[left.variant].fiber, left.payload, right.payload);
  }
  return base::fail(
      "`{}` between {} holding `{}` and {} holding `{}` — a contraction is the active variant's, "
      "and these values hold different variants (R:sum-fiber)",
      name, fibers::sum_named(sum), variants[left.variant].name, fibers::sum_named(other_sum),
      variants[right.variant].name);
}

/// What a fiber without an inner product offers instead; empty when there is nothing to say.
std::string_view instead_of_dot(const Elem& fiber) {
  switch (fiber.kind()) {
    case ElemKind::Color:
      return "is a fiber with no length and no angle — use `mix` to blend two of them, and a "
             "colormap to give values colors";
    case ElemKind::SO2:
    case ElemKind::SO3:
      return "has no inner product — the algebra does: `log` reaches it, and `dot`/`norm` apply "
             "there (R:group-fiber)";
    case ElemKind::Mat:
      return "multiplies through `*` and acts through `@` — its pairing is stated, never "
             "contracted blind (R:group-fiber)";
    case ElemKind::Form:
      return "has no inner product without a metric — pair it against a vector with `@`, or raise "
             "it with `inv(g) @ a` (R:group-fiber)";
    case ElemKind::Metric:
      return "is the pairing itself — `g @ a @ b` is the scalar it takes (R:group-fiber)";
    case ElemKind::Site:
    case ElemKind::Affine:
      return "names a position, and an inner product over ℤ^k wants a stated metric — `0 of i` "
             "reads a coordinate out, and `vec` is the constructor that claims the ℝ-linear "
             "structure";
    case ElemKind::Real:
    case ElemKind::Int:
    case ElemKind::Rational:
    case ElemKind::Bool:
    case ElemKind::Vec:
    case ElemKind::Complex:
    case ElemKind::Extent:
    case ElemKind::Product:
    case ElemKind::Sum:
    default: return {};
  }
}

Result<const ArrayData*> contractible(std::string_view name, const Value& operand) {
  if (!operand.is_array()) {
    return base::fail("`{}`: expected vector-fibered arrays, got {} — build one with `vec`", name,
                      operand.type_name());
  }
  const Elem& fiber = operand.as_array().elem();
  if (fiber.is(ElemKind::Vec) || fiber.is(ElemKind::Complex)) return &operand.as_array();
  if (std::string_view advice = instead_of_dot(fiber); !advice.empty()) {
    return base::fail("`{}`: a {} {}", name, fiber.fmt(), advice);
  }
  return base::fail(
      "`{}` must contract a fiber index; this argument's fiber is {} — scale a Real-fibered array "
      "with `*`",
      name, fiber.fmt());
}

/// The fiber that is left; nothing when the two do not pair.
std::optional<Elem> contracted(const Elem& a, const Elem& b) {
  if (a.is(ElemKind::Real)) return b;
  if (b.is(ElemKind::Real) || (a.is(ElemKind::Complex) && b.is(ElemKind::Complex))) return a;
  if (!a.is(ElemKind::Vec) || !b.is(ElemKind::Vec) || a.width() != b.width()) return std::nullopt;
  return contracted(a.element(), b.element());
}

/// Adds the contraction of the planes from `x` on, of the fiber `a`, with those from `y` on. Each
/// term is added over all sites before the next, which keeps every site's own order.
void contract_add(const Elem& a, const Plane* x, const Elem& b, const Plane* y, Planes& sums) {
  auto times = [](const Plane& p, const Plane& q) { return loops::real_op(BinOp::Mul, p, q); };
  if (a.is(ElemKind::Real)) {
    for (std::size_t k = 0; k < sums.size(); ++k) loops::add_product(sums[k], x[0], y[k]);
  } else if (b.is(ElemKind::Real)) {
    bool conjugates = a.leaf().is(ElemKind::Complex);
    for (std::size_t k = 0; k < sums.size(); ++k) {
      if (conjugates && k % 2 == 1) {
        sums[k] = loops::real_op(BinOp::Sub, sums[k], times(x[k], y[0]));
      } else {
        loops::add_product(sums[k], x[k], y[0]);
      }
    }
  } else if (a.is(ElemKind::Complex)) {
    Plane re = loops::real_op(BinOp::Add, times(x[0], y[0]), times(x[1], y[1]));
    Plane im = loops::real_op(BinOp::Sub, times(x[0], y[1]), times(y[0], x[1]));
    sums[0] = loops::real_op(BinOp::Add, sums[0], re);
    sums[1] = loops::real_op(BinOp::Add, sums[1], im);
  } else {
    Elem left = a.element();
    Elem right = b.element();
    for (std::size_t i = 0; i < a.width(); ++i) {
      contract_add(left, x + i * left.dim(), right, y + i * right.dim(), sums);
    }
  }
}

Result<Value> real_dot(std::string_view name, const ArrayData& a, const ArrayData& b) {
  std::optional<Elem> fiber = contracted(a.elem(), b.elem());
  if (!fiber) {
    return base::fail(
        "`{}` contracts one index of each fiber; {} against {} admits no such pairing", name,
        a.elem().fmt(), b.elem().fmt());
  }
  TRY(arith::binop::require_numeric_components(name, a.elem()));
  TRY(arith::binop::require_numeric_components(name, b.elem()));
  arith::zip::ZipPlan plan = TRY(arith::zip::zip_plan(name, a, b));
  TRY(plan.room_for(*fiber));

  PlaneKind kind = value::plane_kind(Leaf::Real);
  Planes sums;
  for (std::size_t p = 0; p < fiber->dim(); ++p) sums.push_back(Plane::zeros(kind, plan.count));
  contract_add(a.elem(), loops::planes_as(a, kind).data(), b.elem(),
               loops::planes_as(b, kind).data(), sums);
  return field_like(plan.lift_a ? b : a, *std::move(fiber), std::move(sums));
}

}  // namespace

Result<Value> dot_arrays(std::string_view name, const Value& a, const Value& b) {
  if (has_leaf(a, ElemKind::Rational) && has_leaf(b, ElemKind::Real)) {
    return dot_arrays(name, as_reals(a), b);
  }
  if (has_leaf(b, ElemKind::Rational) && has_leaf(a, ElemKind::Real)) {
    return dot_arrays(name, a, as_reals(b));
  }
  if (is_fraction_vector(a) || is_fraction_vector(b)) return rational_dot(name, a, b);
  if (is_field_of(a, ElemKind::Product) || is_field_of(b, ElemKind::Product)) {
    return product_dot(name, a, b);
  }
  if (is_field_of(a, ElemKind::Sum) || is_field_of(b, ElemKind::Sum)) return sum_dot(name, a, b);
  const ArrayData* left = TRY(contractible(name, a));
  const ArrayData* right = TRY(contractible(name, b));
  return real_dot(name, *left, *right);
}

Result<Value> norm(std::string_view name, const Value& x) {
  if (is_field_of(x, ElemKind::Product)) {
    const Elem& product = x.as_array().elem();
    std::vector<Value> parts = fibers::product_parts(x.as_array());
    return fibers::factorwise_map(name, product, [&](std::size_t i) {
      return norm_part(name, product.product_def()->fields[i].fiber, parts[i]);
    });
  }
  if (is_field_of(x, ElemKind::Sum)) {
    const Elem& sum = x.as_array().elem();
    fibers::Active held = TRY(fibers::active(name, x.as_array()));
    Result<Value> length =
        norm_part(name, sum.sum_def()->variants[held.variant].fiber, held.payload);
    if (!length) return base::Failure(fibers::err_variant(name, sum, held.variant, length.error()));
    return length;
  }
  Value square = as_reals(TRY(dot_arrays(name, x, x)));
  if (!square.is_array()) return math::elementwise(name, num::Un::Sqrt, square);
  return real_like(square.as_array(), value::un(num::Un::Sqrt, square.as_array().plane()));
}

}  // namespace sorvel_eval::builtins::linalg
