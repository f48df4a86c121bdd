// Builds a field over the box of another. A result of rank 0 is a plain value where it can be.
#pragma once

#include <utility>

#include "base/function_ref.h"
#include "sorvel-eval/arith/zip.h"

namespace sorvel_eval::builtins {

using eval::arith::zip::SiteIn;
using eval::arith::zip::SiteOut;

/// Each plane is first converted to the kind in which its leaf of `fiber` is built.
Value field_like(const ArrayData& field, Elem fiber, Planes planes);

inline Value int_like(const ArrayData& field, Plane ints) {
  return field_like(field, Elem::integer(), {std::move(ints)});
}

inline Value real_like(const ArrayData& field, Plane reals) {
  return field_like(field, Elem::real(), {std::move(reals)});
}

/// The field of `fiber` that `step` gives, site after site, until it refuses. It computes in
/// doubles and rounds once, to the compute width.
Result<Value> map_sites(const ArrayData& field, const Elem& fiber,
                        base::FunctionRef<Result<>(SiteIn site, SiteOut out)> step);

}  // namespace sorvel_eval::builtins
