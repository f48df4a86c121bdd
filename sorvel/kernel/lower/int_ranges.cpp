#include "sorvel/kernel/lower/int_ranges.h"

#include <algorithm>

#include "base/checked.h"

namespace sorvel::kernel::lower {

MaybeRange combined(BOp op, Range a, Range b) {
  auto apply = [op](std::int64_t x, std::int64_t y) -> std::optional<std::int64_t> {
    if (op == BOp::IAdd) return base::checked_add(x, y);
    if (op == BOp::ISub) return base::checked_sub(x, y);
    return base::checked_mul(x, y);
  };
  std::optional<std::int64_t> least;
  std::optional<std::int64_t> greatest;
  for (std::int64_t x : {a.least, a.greatest}) {
    for (std::int64_t y : {b.least, b.greatest}) {
      std::optional<std::int64_t> corner = apply(x, y);
      if (!corner) return std::nullopt;
      least = std::min(least.value_or(*corner), *corner);
      greatest = std::max(greatest.value_or(*corner), *corner);
    }
  }
  return Range{*least, *greatest};
}

MaybeRange joined(MaybeRange a, MaybeRange b) {
  if (!a || !b) return std::nullopt;
  return Range{std::min(a->least, b->least), std::max(a->greatest, b->greatest)};
}

}  // namespace sorvel::kernel::lower
