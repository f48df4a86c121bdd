#include "sorvel/kernel/lower/int_ranges.h"

#include <algorithm>
#include <bit>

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

MaybeRange remainder(MaybeRange dividend, MaybeRange divisor) {
  if (!divisor || divisor->least != divisor->greatest || divisor->least <= 0) return std::nullopt;
  std::int64_t most = divisor->least - 1;
  if (!dividend) return Range{-most, most};
  return Range{dividend->least < 0 ? std::max(dividend->least, -most) : 0,
               dividend->greatest > 0 ? std::min(dividend->greatest, most) : 0};
}

MaybeRange floored_quotient(Range dividend, Range divisor) {
  if (divisor.least != divisor.greatest || divisor.least <= 0) return std::nullopt;
  std::int64_t by = divisor.least;
  auto floor = [by](std::int64_t x) { return x / by - (x % by < 0 ? 1 : 0); };
  return Range{floor(dividend.least), floor(dividend.greatest)};
}

Turns remainder_turns(Range dividend, std::int64_t divisor) {
  if (divisor <= 0 || dividend.least <= -divisor) return Turns::Divided;
  if (dividend.greatest < divisor) return Turns::None;
  bool within_two_turns = dividend.greatest - divisor < divisor;
  if (within_two_turns && dividend.least >= divisor) return Turns::One;
  bool mask = std::has_single_bit(static_cast<std::uint64_t>(divisor));
  return mask || !within_two_turns ? Turns::Divided : Turns::AtMostOne;
}

}  // namespace sorvel::kernel::lower
