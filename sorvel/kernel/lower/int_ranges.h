// The ranges of Int values, as the passes that prove checked arithmetic exact work them out.
#pragma once

#include <cstdint>
#include <optional>

#include "sorvel/kernel/lower/expressions.h"

namespace sorvel::kernel::lower {

/// `least <= value <= greatest` for every value that an Int expression takes.
struct Range {
  std::int64_t least;
  std::int64_t greatest;
  friend bool operator==(Range, Range) = default;
};

using MaybeRange = std::optional<Range>;

/// The range of `a op b`, for `IAdd`, `ISub` or `IMul`, where no corner leaves the Int range.
MaybeRange combined(BOp op, Range a, Range b);

/// The least range that holds both; none where either is none.
MaybeRange joined(MaybeRange a, MaybeRange b);

/// The range of a remainder, which takes the dividend's sign and is smaller than the divisor, for
/// a divisor that is a constant above 0; none for any other. A dividend of no known range may be
/// any Int.
MaybeRange remainder(MaybeRange dividend, MaybeRange divisor);

/// The range of a quotient rounded down, as `div` rounds it, for a divisor that is a constant above
/// 0; none for any other.
MaybeRange floored_quotient(Range dividend, Range divisor);

/// What the ranges of its sides tell of an Int comparison, with `equal_too` where the sides may be
/// equal and the answer then does not matter.
std::optional<bool> decided_comparison(BOp op, Range left, Range right, bool equal_too);

/// A range less a value at one of its ends.
Range without_end(Range range, std::int64_t value);

/// Whether `op` orders two Ints: `<`, `<=`, `>` or `>=`.
bool is_order(BOp op);

/// The order that holds where `a op b` does not.
BOp negated_order(BOp op);

/// The order of `b` to `a` where `a op b` holds.
BOp flipped_order(BOp op);

/// The part of `side` where `side op other` holds, for an order of Ints; none where that
/// leaves nothing.
MaybeRange part_where(Range side, BOp op, Range other);

/// A quotient by a constant above 0 grows with the dividend, whichever way it rounds.
MaybeRange truncated_quotient(Range dividend, Range divisor);

/// The range of a value shifted right, which moves it toward 0 or −1 as the count grows; a count
/// is taken within 0 to 63, as `IShr` takes it.
Range shifted(Range value, Range count);

/// How a remainder by a constant n above 0 is had without a division, from the dividend's range.
enum class Turns : std::uint8_t {
  Divided,    ///< It takes the division; by a power of two that is a mask, cheaper than a test.
  None,       ///< The dividend lies in (−n, n), and is the remainder.
  One,        ///< It lies in [n, 2n), and the remainder is x − n.
  AtMostOne,  ///< It lies in (−n, 2n), and the remainder is x ≥ n ? x − n : x.
};

Turns remainder_turns(Range dividend, std::int64_t divisor);

}  // namespace sorvel::kernel::lower
