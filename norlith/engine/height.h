// How deep a parse may nest.
#pragma once

#include <cstddef>

namespace norlith::parse {

/// Bounds the height of a tree below its root, so that whatever walks one may recurse, and the
/// engine's own recursion. Text that nests more deeply fails hard, as a refusal does.
inline constexpr std::size_t max_height = 2500;

}  // namespace norlith::parse
