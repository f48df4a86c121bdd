// Phrases that many messages share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/checked.h"

namespace sorvel::graph {

/// "1 site", "3 sites", "1 or 2 arguments": singular only when `count` is exactly "1".
std::string counted(std::string_view count, std::string_view noun);
std::string counted(std::size_t count, std::string_view noun);

/// A counted number of sites. The count may be a difference, and so negative.
std::string sites(base::Int128 count);

std::string in_backticks(std::string_view name);
std::string in_quotes(std::string_view text);

}  // namespace sorvel::graph
