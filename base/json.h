// JSON strings, for the writers whose output is fixed to the byte.
#pragma once

#include <string>
#include <string_view>

namespace base {

/// `text` in double quotes. Quotes, backslashes, line ends and tabs get their short escapes, other
/// characters below U+0020 a `\u` escape, and all else is copied.
std::string json_quote(std::string_view text);

}  // namespace base
