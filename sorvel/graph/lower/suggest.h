// Finds the name that a misspelt one was meant to be.
#pragma once

#include <optional>
#include <string_view>

#include "sorvel/graph/scope/scope.h"

namespace sorvel::graph::lower {

/// Among the names that `doc` defines or imports, the one that the fewest edits make of `name`, and
/// of several the first in byte order. None unless it takes at most two edits, and no more than one
/// for every three bytes.
std::optional<std::string_view> nearest_in(const scope::DocCtx& doc, std::string_view name);

}  // namespace sorvel::graph::lower
