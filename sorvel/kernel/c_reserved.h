// The names that C and the headers of emitted C hold, which the names of a document must not take.
// The lowering names its identifiers by them, and the C back end its units.
#pragma once

#include <string_view>

namespace sorvel::kernel::c {

/// A keyword of C, or a name of its headers that emitted C spells: a macro, a type or a function
/// that it calls, a mathematical one also with the suffix `f`.
bool is_reserved(std::string_view name);

/// A function of <math.h>, bare or with the suffix `f` or `l`.
bool is_math_function(std::string_view name);

}  // namespace sorvel::kernel::c
