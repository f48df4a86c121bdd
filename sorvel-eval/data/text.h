// Tables of numbers as text: a line of names, then rows, with `#` comments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data::text {

/// A Map from each name to its column of Reals. The names stand just above the first row, perhaps
/// in a comment, and whatever stands above them is ignored. Fields are parted by commas when the
/// names are, and by white space otherwise.
Result<Value> read_table(std::string_view text);

/// Why the text is no table at all, when it is none: it has no row of numbers, and no tab or comma
/// parts the names of its first line. A file of another kind is told so without quoting a line.
std::optional<std::string> not_a_table(std::string_view text);

}  // namespace sorvel_eval::data::text
