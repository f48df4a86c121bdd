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

std::optional<bool> decided_comparison(BOp op, Range left, Range right, bool equal_too) {
  bool below = left.greatest < right.least;
  bool above = left.least > right.greatest;
  bool at_most = left.greatest <= right.least;
  bool at_least = left.least >= right.greatest;
  if (op == BOp::ILt || op == BOp::IGe) {
    bool less = op == BOp::ILt;
    if (below || (equal_too && at_most)) return less;
    if (at_least) return !less;
  }
  if (op == BOp::ILe || op == BOp::IGt) {
    bool at_most_answer = op == BOp::ILe;
    if (at_most) return at_most_answer;
    if (above || (equal_too && at_least)) return !at_most_answer;
  }
  if (op == BOp::IEq || op == BOp::INe) {
    bool equal = op == BOp::IEq;
    if (below || above) return !equal;
    if (left.least == left.greatest && right.least == right.greatest) return equal == at_most;
  }
  return std::nullopt;
}

Range without_end(Range range, std::int64_t value) {
  if (range.least == value && range.least < range.greatest) ++range.least;
  if (range.greatest == value && range.least < range.greatest) --range.greatest;
  return range;
}

bool is_order(BOp op) {
  return op == BOp::ILt || op == BOp::ILe || op == BOp::IGt || op == BOp::IGe;
}

BOp negated_order(BOp op) {
  if (op == BOp::ILt) return BOp::IGe;
  if (op == BOp::ILe) return BOp::IGt;
  if (op == BOp::IGt) return BOp::ILe;
  return BOp::ILt;
}

BOp flipped_order(BOp op) {
  if (op == BOp::ILt) return BOp::IGt;
  if (op == BOp::ILe) return BOp::IGe;
  if (op == BOp::IGt) return BOp::ILt;
  return BOp::ILe;
}

MaybeRange part_where(Range side, BOp op, Range other) {
  std::optional<std::int64_t> limit = op == BOp::ILt   ? base::checked_sub(other.greatest, 1)
                                      : op == BOp::ILe ? std::optional(other.greatest)
                                      : op == BOp::IGt ? base::checked_add(other.least, 1)
                                                       : std::optional(other.least);
  if (!limit) return std::nullopt;
  bool below = op == BOp::ILt || op == BOp::ILe;
  Range part = below ? Range{side.least, std::min(side.greatest, *limit)}
                     : Range{std::max(side.least, *limit), side.greatest};
  if (part.least > part.greatest) return std::nullopt;
  return part;
}

MaybeRange truncated_quotient(Range dividend, Range divisor) {
  if (divisor.least != divisor.greatest || divisor.least <= 0) return std::nullopt;
  return Range{dividend.least / divisor.least, dividend.greatest / divisor.least};
}

Range shifted(Range value, Range count) {
  std::int64_t fewest = std::clamp<std::int64_t>(count.least, 0, 63);
  std::int64_t most = std::clamp<std::int64_t>(count.greatest, 0, 63);
  return Range{std::min(value.least >> fewest, value.least >> most),
               std::max(value.greatest >> fewest, value.greatest >> most)};
}

}  // namespace sorvel::kernel::lower
