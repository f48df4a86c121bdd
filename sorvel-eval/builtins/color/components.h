// How the colour and blending builtins line their arguments up. Unlike arithmetic they go by
// counts: an argument holds one value for each site of the result, or one for all.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/function_ref.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::color {

/// The numbers of one argument. A single number is read at every site.
class Component {
 public:
  explicit Component(const Plane& numbers)
      : numbers_(numbers.converted(PlaneKind::F64)), stride_(numbers.size() != 1) {}

  const Plane& plane() const { return numbers_; }
  std::size_t size() const { return numbers_.size(); }
  double operator[](std::size_t site) const { return numbers_.elements<double>()[site * stride_]; }

 private:
  Plane numbers_;
  std::size_t stride_;
};

/// A number, a Real or Int field of any rank, or a List of numbers. `what` names the parameter.
Result<Component> color_component(std::string_view name, std::string_view what, const Value& value);

/// The greatest of `lengths`, when each of the others is the same or 1.
Result<std::size_t> zip_len(std::span<const std::size_t> lengths);

/// Writes the leaves of one site.
using SiteFill = base::FunctionRef<void(std::size_t site, std::span<double> out)>;

/// The field of `fiber` over `box` that `fill` writes, under the allocation rule.
Result<Value> tabulate(const eval::arith::lift::Lift& box, const Elem& fiber, SiteFill fill);

/// Where `count` colours lie: over the one box of the arguments with that many sites, or else along
/// an axis from the origin. With no field among the arguments, one colour is a single site.
Result<eval::arith::lift::Lift> channel_box(const BuiltinCall& call, std::size_t count);

}  // namespace sorvel_eval::builtins::color
