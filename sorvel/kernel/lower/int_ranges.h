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

}  // namespace sorvel::kernel::lower
