// How two fields line up, site by site. There is one rule: they lie over the same box, or one of
// them is a single site, which stands at every site of the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/function_ref.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::zip {

/// The box of a result, and which operand, if either, is read at its one site throughout. The
/// result is `lift::finish` over this box.
struct ZipPlan : lift::Lift {
  bool lift_a = false;
  bool lift_b = false;

  /// The site of each operand that the result's `site` reads.
  std::size_t left(std::size_t site) const { return lift_a ? 0 : site; }
  std::size_t right(std::size_t site) const { return lift_b ? 0 : site; }

  /// The allocation rule, for a result that may have more planes than the operand with the box.
  Result<> room_for(const Elem& fiber) const;

  /// The field of truths over this box.
  Value truths(Plane truths) const {
    return lift::finish(*this, Elem::boolean(), {std::move(truths)});
  }
};

/// `op` names the operator or the builtin in the refusal, which is `err_boxes`.
Result<ZipPlan> zip_plan(std::string_view op, const ArrayData& a, const ArrayData& b);

/// The words by which `err_boxes` is recognised, also inside another sentence.
inline constexpr std::string_view box_refusal_words = "combines two fields over one box";

std::string err_boxes(std::string_view op, const ArrayData& a, const ArrayData& b);

/// `3x4`
std::string shape_str(std::span<const std::size_t> shape);

/// `field_op` of each plane of `a` with the same plane of `b`. The result has the fiber of `a`.
Result<Value> field_zip(BinOp op, const ArrayData& a, const ArrayData& b);

/// `int_ring` in the same way, for fibers of Ints. The first refusal goes by plane, then by site.
Result<Value> int_field_zip(BinOp op, const ArrayData& a, const ArrayData& b);

/// The leaves of one site of an operand, and those of the result, which start as zeros.
using SiteIn = std::span<const double>;
using SiteOut = std::span<double>;
using SiteStep = base::FunctionRef<Result<>(SiteIn a, SiteIn b, SiteOut out)>;

/// The field of `fiber` that `step` gives, site after site, until it refuses. It computes in
/// doubles and rounds once, to the compute width. For one number to a site, `zip_planes` is faster.
Result<Value> zip_sites(std::string_view op, const ArrayData& a, const ArrayData& b,
                        const Elem& fiber, SiteStep step);

/// One plane of a result whose sites are written in any order. Each setter converts to the
/// column's kind.
class Col {
 public:
  /// `count` zeros, under the allocation rule. A Real column follows the compute width.
  static Result<Col> sites(Leaf leaf, std::size_t count);

  void set_real(std::size_t site, double x) {
    if (plane_.holds<double>()) [[likely]]
      return void(plane_.writable<double>()[site] = x);
    plane_.set(site, Sample::real(x));
  }
  void set_bool(std::size_t site, bool truth) { plane_.set(site, Sample::boolean(truth)); }

  /// The one place where an Int becomes a `float` in a single rounding.
  void set_int(std::size_t site, std::int64_t n) {
    if (plane_.holds<float>()) return set_real(site, static_cast<float>(n));
    plane_.set(site, Sample::integer(n));
  }

  /// Stores the first element of `source`.
  void set_from(std::size_t site, const Plane& source) { plane_.set(site, source.sample(0)); }

  Plane finish() && { return std::move(plane_); }

 private:
  explicit Col(Plane plane) : plane_(std::move(plane)) {}

  Plane plane_;
};

}  // namespace sorvel_eval::eval::arith::zip
