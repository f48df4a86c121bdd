#include "sorvel/kernel/spec.h"

#include <algorithm>

namespace sorvel::kernel::spec {

Result<> admits(Target target, Width width) {
  auto refuse = [&](std::string_view widths, base::Template<std::string_view> reason) {
    return base::fail("a {} kernel must be realized at {} — {}", target_name(target), widths,
                      base::format(reason, name(width)));
  };
  if (target == Target::Wgsl && width != Width::F32) {
    return refuse("f32", "the compute shader's floating carrier is f32, and this one asks for {}");
  }
  if (width != Width::F16) return {};
  if (target == Target::C) {
    return refuse("f64 or f32",
                  "this one asks for {}, whose C realization states a rounding discipline first");
  }
  return refuse(
      "f64 or f32",
      "this one asks for {}, which stays a storage and study width without native arithmetic");
}

Result<> Realization::faithful_only(std::string_view subject) const {
  if (fidelity == Fidelity::Faithful) return {};
  return base::fail(
      "{} must be realized in the faithful class — its answer re-enters the graph, and this "
      "realization is display-class",
      subject);
}

Result<> accept(Realization realization, Target target,
                std::optional<std::string_view> faithful_subject) {
  if (realization.target != target) {
    return base::fail(
        "a {0} kernel must be spelled from a {0} realization — this one names the {1} target",
        target_name(target), target_name(realization.target));
  }
  if (faithful_subject) TRY(realization.faithful_only(*faithful_subject));
  return admits(target, realization.run);
}

Result<> answer_leaves(const std::optional<value::Elem>& answer_fiber) {
  if (!answer_fiber) return base::fail("the cone answers no value");
  std::vector<value::Leaf> leaves = answer_fiber->leaves();
  if (std::ranges::find(leaves, value::Leaf::Bool) == leaves.end()) return {};
  return base::fail(
      "the cone answers a field of {}, whose planes the evaluator types where this realization "
      "computes in the carrier and in ℤ alone",
      answer_fiber->fmt());
}

}  // namespace sorvel::kernel::spec
