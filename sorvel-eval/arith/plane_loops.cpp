#include "sorvel-eval/arith/plane_loops.h"

#include <cmath>
#include <functional>

#include "base/checked.h"

namespace sorvel_eval::eval::arith::loops {
namespace {

using Truth = std::uint8_t;

template <class T>
Plane real_power(const Plane& bases, const Plane& exponents) {
  if (exponents.size() == 1 && exponents.at<T>(0) == 2) {
    return map_plane<T, T>(bases, [](T x) { return x * x; });
  }
  return zip_planes<T, T>(bases, exponents,
                          [](T x, T y) { return y == 2 ? x * x : std::pow(x, y); });
}

template <class T>
Plane real_op_in(BinOp op, const Plane& a, const Plane& b) {
  using enum sorvel::ast::ArithmeticOp;
  // Not operators of a ring: they fall to the last rule.
  switch (sorvel::ast::arithmetic_op(op).value_or(Pow)) {
    case Add: return zip_planes<T, T>(a, b, std::plus<T>());
    case Sub: return zip_planes<T, T>(a, b, std::minus<T>());
    case Mul: return zip_planes<T, T>(a, b, std::multiplies<T>());
    case Div: return zip_planes<T, T>(a, b, std::divides<T>());
    case Pow:
    default: return real_power<T>(a, b);
  }
}

constexpr std::uint64_t sign_bit(std::int64_t n) { return static_cast<std::uint64_t>(n) >> 63; }

/// Zero exactly when `n` fits in 32 bits.
constexpr std::uint64_t beyond_32_bits(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) + 0x8000'0000) >> 32;
}

/// Fills `result` with the wrapped `a op b`, and says whether any element overflowed. The
/// overflow builtins do not vectorise, so sums tell by their signs, and products of 32-bit factors
/// are not asked.
bool wrapped_ring(BinOp op, const Plane& a, const Plane& b, Plane& result) {
  const std::int64_t* x = a.elements<std::int64_t>().data();
  const std::int64_t* y = b.elements<std::int64_t>().data();
  std::int64_t* out = result.writable<std::int64_t>().data();
  if (op == BinOp::Add) {
    return sweep_pair(a, b, [=](std::size_t site, std::size_t i, std::size_t j) {
      std::int64_t left = x[i], right = y[j], sum = base::wrapping_add(left, right);
      out[site] = sum;
      return sign_bit((left ^ sum) & (right ^ sum));
    });
  }
  if (op == BinOp::Sub) {
    return sweep_pair(a, b, [=](std::size_t site, std::size_t i, std::size_t j) {
      std::int64_t left = x[i], right = y[j], difference = base::wrapping_sub(left, right);
      out[site] = difference;
      return sign_bit((left ^ right) & (left ^ difference));
    });
  }
  bool any_wide = sweep_pair(a, b, [=](std::size_t site, std::size_t i, std::size_t j) {
    std::int64_t left = x[i], right = y[j];
    out[site] = base::wrapping_mul(left, right);
    return beyond_32_bits(left) | beyond_32_bits(right);
  });
  return any_wide && sweep_pair(a, b, [=](std::size_t, std::size_t i, std::size_t j) {
           return !base::checked_mul(x[i], y[j]);
         });
}

template <class T, class Combine>
Plane combined_product_in(const Plane& a, const Plane& b, const Plane& c, Combine combine) {
  Plane left = a.converted(value::kind_of<T>);
  Plane right = b.converted(value::kind_of<T>);
  Plane other = c.converted(value::kind_of<T>);
  Plane result = Plane::uninitialized<T>(other.size());
  sweep_pair(left, right,
             [combine, x = left.elements<T>().data(), y = right.elements<T>().data(),
              z = other.elements<T>().data(),
              out = result.writable<T>().data()](std::size_t site, std::size_t i, std::size_t j) {
               out[site] = combine(x[i] * y[j], z[site]);
             });
  return result;
}

template <class T>
Plane comparison_in(BinOp op, const Plane& a, const Plane& b) {
  using enum sorvel::ast::ComparisonOp;
  // Not comparisons: they fall to the last rule.
  switch (sorvel::ast::comparison_op(op).value_or(Ge)) {
    case Eq: return zip_planes<Truth, T>(a, b, std::equal_to<T>());
    case Ne: return zip_planes<Truth, T>(a, b, std::not_equal_to<T>());
    case Lt: return zip_planes<Truth, T>(a, b, std::less<T>());
    case Le: return zip_planes<Truth, T>(a, b, std::less_equal<T>());
    case Gt: return zip_planes<Truth, T>(b, a, std::less<T>());
    case Ge:
    default: return zip_planes<Truth, T>(b, a, std::less_equal<T>());
  }
}

}  // namespace

Planes planes_as(const ArrayData& field, PlaneKind kind) {
  Planes planes;
  planes.reserve(field.planes().size());
  for (const Plane& plane : field.planes()) planes.push_back(plane.converted(kind));
  return planes;
}

Plane real_op(BinOp op, const Plane& a, const Plane& b) {
  return num::at_width([&]<class T>(T) { return real_op_in<T>(op, a, b); });
}

Result<Plane> int_op(BinOp op, const Plane& a, const Plane& b) {
  Plane left = a.converted(PlaneKind::I64);
  Plane right = b.converted(PlaneKind::I64);
  Plane result = Plane::uninitialized<std::int64_t>(zipped_size(a, b));
  if (op != BinOp::Pow && !wrapped_ring(op, left, right, result)) return result;

  std::span x = left.elements<std::int64_t>();
  std::span y = right.elements<std::int64_t>();
  std::span out = result.writable<std::int64_t>();
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = TRY(binop::int_ring(op, x[x.size() == 1 ? 0 : i], y[y.size() == 1 ? 0 : i]));
  }
  return result;
}

void add_product(Plane& sum, const Plane& a, const Plane& b) {
  num::at_width([&]<class T>(T) {
    sweep_pair(
        a, b,
        [x = a.elements<T>().data(), y = b.elements<T>().data(), out = sum.writable<T>().data()](
            std::size_t site, std::size_t i, std::size_t j) { out[site] += x[i] * y[j]; });
  });
}

Plane combined_product(BinOp op, bool product_first, const Plane& a, const Plane& b,
                       const Plane& c) {
  return num::at_width([&]<class T>(T) {
    if (op == BinOp::Add && product_first) return combined_product_in<T>(a, b, c, std::plus<T>());
    if (op == BinOp::Add) {
      return combined_product_in<T>(a, b, c, [](T product, T other) { return other + product; });
    }
    if (product_first) return combined_product_in<T>(a, b, c, std::minus<T>());
    return combined_product_in<T>(a, b, c, [](T product, T other) { return other - product; });
  });
}

Plane comparison(BinOp op, const Plane& a, const Plane& b) {
  PlaneKind kind = a.kind() == b.kind() ? a.kind() : PlaneKind::F64;
  return value::with_element(kind, [&]<class T>(T) { return comparison_in<T>(op, a, b); });
}

Plane truth_op(BinOp op, const Plane& a, const Plane& b) {
  if (op == BinOp::And) return zip_planes<Truth, Truth>(a, b, std::bit_and<Truth>());
  return zip_planes<Truth, Truth>(a, b, std::bit_or<Truth>());
}

Plane complement(const Plane& truths) {
  return map_plane<Truth, Truth>(truths, [](Truth truth) { return truth ^ 1; });
}

Result<Plane> negated(const Plane& plane) {
  switch (plane.kind()) {
    case PlaneKind::F64: return map_plane<double, double>(plane, std::negate<double>());
    case PlaneKind::F32: return map_plane<float, float>(plane, std::negate<float>());
    case PlaneKind::I64: return int_op(BinOp::Sub, Plane::single<std::int64_t>(0), plane);
    case PlaneKind::Bool: break;
  }
  return plane;
}

}  // namespace sorvel_eval::eval::arith::loops
