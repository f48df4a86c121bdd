// What the language says about its own names, as one JSON document for outside tools. The layout of
// the dump is part of its format, so it is written as text.
#pragma once

#include <string>

namespace sorvel::api {

/// The builtins, `pi`, the strategy keys and the standard library, in a layout that does not
/// change.
std::string dump();

}  // namespace sorvel::api
