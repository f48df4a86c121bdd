// Phrases that many messages share.
#pragma once

#include <string>
#include <string_view>

#include "base/checked.h"
#include "base/text.h"

namespace sorvel::graph {

using base::counted;

/// A counted number of sites. The count may be a difference, and so negative.
std::string sites(base::Int128 count);

std::string in_backticks(std::string_view name);
std::string in_quotes(std::string_view text);

}  // namespace sorvel::graph
