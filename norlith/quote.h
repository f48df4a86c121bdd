// String literals for the languages that grammars are printed in.
#pragma once

#include <string>
#include <string_view>

namespace norlith {

/// `text` between double quotes, with a backslash before each quote and backslash. Those of the
/// line feed, tab and carriage return that are in `spelled` are written as `\n`, `\t` and `\r`.
std::string double_quoted(std::string_view text, std::string_view spelled);

}  // namespace norlith
