#include "sorvel-eval/arith/geometry.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "base/checked.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/zip.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

using zip::SiteIn;
using zip::SiteOut;

/// The complex product: it composes two plane rotations, and turns a vector by one.
Result<> turn_in_plane(SiteIn a, SiteIn b, SiteOut out) {
  out[0] = a[0] * b[0] - a[1] * b[1];
  out[1] = a[0] * b[1] + a[1] * b[0];
  return {};
}

/// The Hamilton product, renormalised so that long chains do not drift.
Result<> compose_quaternions(SiteIn a, SiteIn b, SiteOut out) {
  double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  double x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  double y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  double z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
  double norm = std::sqrt(x * x + w * w + y * y + z * z);
  if (norm == 0 || !std::isfinite(norm)) {
    out[0] = 1;
  } else {
    std::ranges::copy(std::array{w / norm, x / norm, y / norm, z / norm}, out.begin());
  }
  return {};
}

std::array<double, 3> cross(SiteIn u, SiteIn v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

/// v + w·t + u × t, where the quaternion is (w, u) and t is 2(u × v).
Result<> turn_in_space(SiteIn quaternion, SiteIn v, SiteOut out) {
  SiteIn u = quaternion.subspan(1);
  std::array t = cross(u, v);
  for (double& component : t) component *= 2;
  std::array u_cross_t = cross(u, t);
  for (std::size_t i = 0; i < 3; ++i) out[i] = v[i] + quaternion[0] * t[i] + u_cross_t[i];
  return {};
}

Result<Value> compose_group(const ArrayData& a, const ArrayData& b) {
  auto step = a.elem().is(ElemKind::SO2) ? turn_in_plane : compose_quaternions;
  return zip::zip_sites("*", a, b, a.elem(), step);
}

/// The plane of each operand that one term of a contraction multiplies.
struct Factors {
  std::size_t left;
  std::size_t right;
};

/// The field of `fiber` whose plane p is the sum of the products `factors(p, k)` for k below
/// `terms`, at the compute width. A sum starts from its first term, which keeps the sign of a zero.
Result<Value> contract(std::string_view op, const ArrayData& a, const ArrayData& b,
                       const Elem& fiber, std::size_t terms,
                       base::FunctionRef<Factors(std::size_t, std::size_t)> factors) {
  zip::ZipPlan plan = TRY(zip::zip_plan(op, a, b));
  TRY(plan.room_for(fiber));
  PlaneKind kind = value::plane_kind(Leaf::Real);
  if (terms == 0) {
    return lift::finish(plan, fiber, Planes(fiber.dim(), Plane::zeros(kind, plan.count)));
  }

  Planes left = loops::planes_as(a, kind);
  Planes right = loops::planes_as(b, kind);
  Planes sums;
  for (std::size_t p = 0; p < fiber.dim(); ++p) {
    Factors first = factors(p, 0);
    sums.push_back(loops::real_op(BinOp::Mul, left[first.left], right[first.right]));
    for (std::size_t k = 1; k < terms; ++k) {
      Factors term = factors(p, k);
      loops::add_product(sums.back(), left[term.left], right[term.right]);
    }
  }
  return lift::finish(plan, fiber, std::move(sums));
}

/// `a` holds rows of `length` entries, each of which meets the vector `b`.
Result<Value> apply_rows(const ArrayData& a, const ArrayData& b, const Elem& fiber) {
  std::size_t length = b.elem().dim();
  return contract("@", a, b, fiber, length, [length](std::size_t row, std::size_t k) {
    return Factors{row * length + k, k};
  });
}

Result<Value> apply_metric(const ArrayData& metric, const ArrayData& b, const Elem& fiber) {
  std::size_t n = metric.elem().dimension();
  return contract("@", metric, b, fiber, n, [n](std::size_t row, std::size_t k) {
    return Factors{metric_plane(n, row, k), k};
  });
}

base::Failure err_no_action(std::string_view a, std::string_view b) {
  return base::fail(
      "`@` is the action a fiber declares, and {} against {} declares none (R:group-fiber)", a, b);
}

using Subset = std::vector<std::size_t>;

struct WedgeTerm {
  Factors factors;
  std::size_t plane;
  double sign;
};

/// The sign of the permutation that sorts `first` followed by `second`.
double sorting_sign(const Subset& first, const Subset& second) {
  std::size_t inversions = 0;
  for (std::size_t i : first) inversions += std::ranges::lower_bound(second, i) - second.begin();
  return inversions % 2 == 0 ? 1.0 : -1.0;
}

/// The terms of the wedge of a `p`-form and a `q`-form over `n` dimensions, in the order of
/// summing.
Result<std::vector<WedgeTerm>> wedge_terms(std::size_t n, std::size_t p, std::size_t q) {
  auto binomial = [](std::size_t of, std::size_t chosen) { return Elem::form(chosen, of).dim(); };
  std::vector<WedgeTerm> terms;
  terms.reserve(TRY(base::checked_size("this wedge", {binomial(n, p + q), binomial(p + q, p)},
                                       sizeof(WedgeTerm))));
  for (std::size_t degree : {p, q, p + q}) {
    TRY(base::checked_size("this wedge", {binomial(n, degree), degree}, sizeof(std::size_t)));
  }

  std::vector<Subset> lefts = subsets(n, p);
  std::vector<Subset> rights = subsets(n, q);
  std::vector<Subset> results = subsets(n, p + q);
  Subset united;
  for (std::size_t i = 0; i < lefts.size(); ++i) {
    for (std::size_t j = 0; j < rights.size(); ++j) {
      united.clear();
      std::ranges::set_union(lefts[i], rights[j], std::back_inserter(united));
      if (united.size() < p + q) continue;
      std::size_t plane = std::ranges::lower_bound(results, united) - results.begin();
      terms.push_back({{i, j}, plane, sorting_sign(lefts[i], rights[j])});
    }
  }
  return terms;
}

}  // namespace

Result<Value> group_binop(BinOp op, const Value& a, const Value& b) {
  auto rotates = [](const Value& value) {
    return value.is_array() && is_rotation(value.as_array().elem());
  };
  const Elem& group = (rotates(a) ? a : b).as_array().elem();
  if (binop::is_additive(op)) {
    return base::fail(
        "`{}` over a {} — a rotation composes through `*`, and the sum a document means lives in "
        "the algebra `log` reaches (R:group-fiber)",
        binop::op_sym(op), group.fmt());
  }
  if (op == BinOp::Div) {
    return base::fail("`/` over a {} — compose against the inverse: `a * inv(b)` (R:group-fiber)",
                      group.fmt());
  }
  if (op == BinOp::Pow) {
    return base::fail(
        "`^` over a {} — a rotation's power lives in the algebra: `exp(n * log(r))` "
        "(R:group-fiber)",
        group.fmt());
  }
  if (!rotates(a) || !rotates(b)) {
    return base::fail(
        "`*` against a {} is the group's own composition — a rotation scales in the algebra, "
        "`exp(t * log(r))`, and acts on a vector through `@` (R:group-fiber)",
        group.fmt());
  }
  if (group != b.as_array().elem()) {
    return base::fail("`*` composes two rotations of one group, got {} and {}", group.fmt(),
                      b.as_array().elem().fmt());
  }
  return compose_group(a.as_array(), b.as_array());
}

Result<Value> action_binop(const Value& a, const Value& b) {
  if (!a.is_array() || !b.is_array()) return err_no_action(a.type_name(), b.type_name());
  const ArrayData& actor = a.as_array();
  const ArrayData& subject = b.as_array();
  const Elem& left = actor.elem();
  const Elem& right = subject.elem();
  auto on_vector = [&](std::size_t width) {
    return right.is_vec_of(ElemKind::Real) && right.width() == width;
  };

  if (is_rotation(left) && left == right) return compose_group(actor, subject);
  if (left.is(ElemKind::SO2) && on_vector(2)) {
    return zip::zip_sites("@", actor, subject, right, &turn_in_plane);
  }
  if (left.is(ElemKind::SO3) && on_vector(3)) {
    return zip::zip_sites("@", actor, subject, right, &turn_in_space);
  }
  if (left.is(ElemKind::Mat) && on_vector(left.columns())) {
    return apply_rows(actor, subject, Elem::vec_of(Elem::real(), left.rows()));
  }
  if (left.is(ElemKind::Form) && left.degree() == 1 && on_vector(left.dimension())) {
    return apply_rows(actor, subject, Elem::real());
  }
  if (left.is(ElemKind::Metric)) {
    std::size_t n = left.dimension();
    Elem covector = Elem::form(1, n);
    if (on_vector(n)) return apply_metric(actor, subject, covector);
    if (right == covector) return apply_metric(actor, subject, Elem::vec_of(Elem::real(), n));
  }
  return err_no_action(left.fmt(), right.fmt());
}

Result<Value> mat_product(const ArrayData& a, const ArrayData& b) {
  std::size_t inner = a.elem().columns();
  std::size_t columns = b.elem().columns();
  if (inner != b.elem().rows()) {
    return base::fail("`*`: the matrix product needs agreeing inner dimensions, got {} and {}",
                      a.elem().fmt(), b.elem().fmt());
  }
  return contract("*", a, b, Elem::mat(a.elem().rows(), columns), inner,
                  [=](std::size_t entry, std::size_t k) {
                    return Factors{entry / columns * inner + k, k * columns + entry % columns};
                  });
}

Result<Value> wedge(const ArrayData& a, const ArrayData& b) {
  std::size_t n = a.elem().dimension();
  std::size_t degree = a.elem().degree() + b.elem().degree();
  if (n != b.elem().dimension()) {
    return base::fail("`^`: the wedge lives on one dimension, got {} and {}", a.elem().fmt(),
                      b.elem().fmt());
  }
  if (degree > n) {
    return base::fail(
        "`^`: a {}-form on {} dimensions vanishes identically — the wedge stops at the dimension "
        "(R:group-fiber)",
        degree, n);
  }
  std::vector<WedgeTerm> terms = TRY(wedge_terms(n, a.elem().degree(), b.elem().degree()));
  return zip::zip_sites("^", a, b, Elem::form(degree, n), [&](SiteIn x, SiteIn y, SiteOut out) {
    for (const WedgeTerm& term : terms) {
      out[term.plane] += term.sign * x[term.factors.left] * y[term.factors.right];
    }
    return Result<>();
  });
}

Result<Value> scale_sections(BinOp op, const ArrayData& section, const ArrayData& number,
                             bool number_first) {
  std::string_view symbol = binop::op_sym(op);
  zip::ZipPlan plan = TRY(number_first ? zip::zip_plan(symbol, number, section)
                                       : zip::zip_plan(symbol, section, number));
  const Elem& fiber = section.elem();
  TRY(plan.room_for(fiber));
  Plane factor = number.plane().converted(value::plane_kind(Leaf::Real));
  Planes planes;
  for (const Plane& component : section.planes()) {
    PlaneKind kind = value::plane_kind(fiber.leaf_at(planes.size()));
    planes.push_back(loops::real_op(op, component, factor).converted(kind));
  }
  return lift::finish(plan, fiber, std::move(planes));
}

std::string err_fiber_scale(BinOp op, const Elem& a, const Elem& b) {
  std::string opening =
      base::format("`{}` between {} and {} — ", binop::op_sym(op), a.fmt(), b.fmt());
  if (op == BinOp::Div) {
    return opening +
           "a Vector, Covector, Form, Mat or Metric fiber divides by a Real or Int field over the "
           "same box, and the divisor is a number or a Real or Int field alone";
  }
  if (op != BinOp::Mul) {
    return opening + "`^` raises a Real or Int field to a Real or Int power, and wedges two forms";
  }
  opening +=
      "a Real or Int field scales a Vector, Covector, Form, Mat or Metric fiber over the same box, "
      "and ";
  if (is_real_or_int(a) || is_real_or_int(b)) {
    return opening + (is_real_or_int(a) ? b : a).fmt() + " is none of these";
  }
  return opening +
         "two fibered values state no product: use `dot` to contract them, or `@` for an action";
}

std::vector<Subset> subsets(std::size_t n, std::size_t k) {
  if (k > n) return {};
  std::vector<Subset> all;
  Subset subset(k);
  std::iota(subset.begin(), subset.end(), 0);
  while (true) {
    all.push_back(subset);
    std::size_t movable = k;
    while (movable > 0 && subset[movable - 1] == n - k + movable - 1) --movable;
    if (movable == 0) return all;
    std::iota(subset.begin() + movable - 1, subset.end(), subset[movable - 1] + 1);
  }
}

}  // namespace sorvel_eval::eval::arith::fiber
