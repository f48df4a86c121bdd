// Figure elements as texts, for tests to compare.
#pragma once

#include <string>

#include "sorvel/value/element.h"

namespace test {

/// The builtin's name and each part of the record in the order of its declaration. A field shows
/// every site, and a word its position in its roster: `points [1] [2] [5] [#ff0000] 0`.
std::string describe(const sorvel::value::ElemVal& element);

}  // namespace test
