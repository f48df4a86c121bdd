// The inner loops of field arithmetic. The operator, the element type and the lifted side are all
// decided before a loop starts, so that it runs over raw memory and vectorises.
//
// Two operands have one size, or one of them has a single element that stands for all. An operand
// of another kind than the loop computes in is converted first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sorvel-eval/arith/operators.h"

// Comparisons vectorise only with AVX2. The thread sanitizer is not yet running when the loader
// chooses among clones, and clang clones no templates.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SORVEL_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define SORVEL_VECTOR_CLONES
#endif

namespace sorvel_eval::eval::arith::loops {

/// Calls `step(site)` for each site below `count`, and gives the bitwise `or` of the integers that
/// it returns, if any. No step may read what another writes. Capture pointers by value.
template <class Step>
SORVEL_VECTOR_CLONES std::uint64_t sweep(std::size_t count, Step step) {
  std::uint64_t flags = 0;
#pragma GCC ivdep
  for (std::size_t site = 0; site < count; ++site) {
    if constexpr (std::is_void_v<decltype(step(site))>) {
      step(site);
    } else {
      flags |= step(site);
    }
  }
  return flags;
}

inline std::size_t zipped_size(const Plane& a, const Plane& b) {
  return a.size() == 1 ? b.size() : a.size();
}

/// `sweep` with `step(site, i, j)`, where `i` and `j` are the elements of `a` and `b` to read.
template <class Step>
std::uint64_t sweep_pair(const Plane& a, const Plane& b, Step step) {
  std::size_t count = zipped_size(a, b);
  if (a.size() != count) return sweep(count, [step](std::size_t i) { return step(i, 0, i); });
  if (b.size() != count) return sweep(count, [step](std::size_t i) { return step(i, i, 0); });
  return sweep(count, [step](std::size_t i) { return step(i, i, i); });
}

/// The plane of `function(x)`, with `x` read as `In`.
template <class Out, class In, class Function>
Plane map_plane(const Plane& plane, Function function) {
  Plane source = plane.converted(value::kind_of<In>);
  Plane result = Plane::uninitialized<Out>(source.size());
  sweep(source.size(),
        [function, x = source.elements<In>().data(),
         out = result.writable<Out>().data()](std::size_t i) { out[i] = function(x[i]); });
  return result;
}

/// The plane of `function(x, y)`, with both read as `In`.
template <class Out, class In, class Function>
Plane zip_planes(const Plane& a, const Plane& b, Function function) {
  Plane left = a.converted(value::kind_of<In>);
  Plane right = b.converted(value::kind_of<In>);
  Plane result = Plane::uninitialized<Out>(zipped_size(a, b));
  sweep_pair(a, b,
             [function, x = left.elements<In>().data(), y = right.elements<In>().data(),
              out = result.writable<Out>().data()](std::size_t site, std::size_t i, std::size_t j) {
               out[site] = function(x[i], y[j]);
             });
  return result;
}

/// All the planes of `field` in one kind, for an operation that reads each of them many times.
Planes planes_as(const ArrayData& field, PlaneKind kind);

/// `field_op` and `int_ring` at every element. A refusal is that of the first element to give one.
Plane real_op(BinOp op, const Plane& a, const Plane& b);
Result<Plane> int_op(BinOp op, const Plane& a, const Plane& b);

/// Adds `a * b` to each element of `sum`, with two roundings. All three are Real
/// planes at the compute width.
void add_product(Plane& sum, const Plane& a, const Plane& b);

/// `a * b` and `c` combined by `op`, `+` or `-`, at every element, with the product on the left
/// where `product_first` and on the right otherwise: one loop, and no plane of the products, with
/// the two roundings of the two operations. `c` has as many elements as the product, and all
/// three are read at the compute width.
Plane combined_product(BinOp op, bool product_first, const Plane& a, const Plane& b,
                       const Plane& c);

/// A comparison at every element. Planes of different kinds are compared as doubles.
Plane comparison(BinOp op, const Plane& a, const Plane& b);

/// `and` or `or`, and `not`.
Plane truth_op(BinOp op, const Plane& a, const Plane& b);
Plane complement(const Plane& truths);

/// Keeps the plane's kind, and refuses the least Int.
Result<Plane> negated(const Plane& plane);

}  // namespace sorvel_eval::eval::arith::loops
