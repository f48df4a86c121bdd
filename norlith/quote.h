// String literals for the languages that grammars are printed in.
#pragma once

#include <string>
#include <string_view>

namespace norlith {

/// `text` between double quotes, with a backslash before each quote and backslash. A line feed or
/// a tab that is in `spelled` is written as `\n` or `\t`.
std::string double_quoted(std::string_view text, std::string_view spelled);

}  // namespace norlith
