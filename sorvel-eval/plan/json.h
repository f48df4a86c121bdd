// The JSON of plan files. It is more lenient than the standard: `+5`, `.5` and `1e400` are numbers,
// and a string may hold control characters.
#pragma once

#include <string_view>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::plan {

/// The one value that the UTF-8 `text` holds. An object is a Map in written order, repeated keys
/// included; `null` is `none`; a whole number below 9e15 is an Int. Refusals count bytes from 0.
Result<Value> json_value(std::string_view text);

}  // namespace sorvel_eval::plan
