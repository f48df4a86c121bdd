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

namespace kind {

/// `+` has met text, between operands of these types.
std::string refuse_text_add(const std::string& left, const std::string& right);

}  // namespace kind
}  // namespace sorvel::graph
