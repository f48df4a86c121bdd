#include "sorvel/kernel/lower/site_checks.h"

namespace sorvel::kernel::lower {
namespace {

std::optional<ex::Bin> as_bin(const Exprs& exprs, Ex expression, BOp op) {
  std::optional<ex::Bin> binary = exprs.as<ex::Bin>(expression);
  return binary && binary->op == op ? binary : std::nullopt;
}

}  // namespace

std::optional<Ex> axis_has_sites(Builder& build, Axis axis) {
  if (build.constant(axis.extent) > 0) return std::nullopt;
  return build.bin(BOp::IGt, axis.extent, build.integer(0));
}

Ex axis_empty(Builder& build, Ex extent) { return build.bin(BOp::ILt, extent, build.integer(1)); }

Ex last_site(Builder& build, Axis axis) {
  std::optional<Ex> has_sites = axis_has_sites(build, axis);
  if (!has_sites) {
    std::int64_t beyond_first = *build.constant(axis.extent) - 1;
    return beyond_first == 0 ? axis.start
                             : build.bin(BOp::IAdd, axis.start, build.integer(beyond_first));
  }
  // Without sites the extent is 0, and the first site stands for the last. The choice tests the
  // extent apart from `has_sites`, and both its arms read the extent, so that no copy of a loop for
  // either outcome is worth its code (`unswitch`).
  Ex beyond_first = build.sel(axis_empty(build, axis.extent), axis.extent,
                              build.bin(BOp::ISub, axis.extent, build.integer(1)));
  return build.bin(BOp::IAdd, axis.start, beyond_first);
}

Ex condition(Builder& build, const SiteCheck& check) {
  Ex within = build.bin(BOp::And, build.bin(BOp::IGe, check.coordinate, check.first),
                        build.bin(BOp::ILe, check.coordinate, check.last));
  return check.has_sites ? build.bin(BOp::And, *check.has_sites, within) : within;
}

std::optional<SiteCheck> site_check(const Exprs& exprs, Ex condition) {
  std::optional<ex::Bin> both = as_bin(exprs, condition, BOp::And);
  if (!both) return std::nullopt;
  std::optional<Ex> has_sites;
  if (std::optional<ex::Bin> inner = as_bin(exprs, both->right, BOp::And)) {
    has_sites = both->left;
    both = inner;
  }
  std::optional<ex::Bin> above = as_bin(exprs, both->left, BOp::IGe);
  std::optional<ex::Bin> below = as_bin(exprs, both->right, BOp::ILe);
  if (!above || !below || above->left != below->left) return std::nullopt;
  return SiteCheck{above->left, above->right, below->right, has_sites};
}

}  // namespace sorvel::kernel::lower
