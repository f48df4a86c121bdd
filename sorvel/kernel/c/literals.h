// Numbers and texts as C literals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sorvel/kernel/spec.h"

namespace sorvel::kernel::c {

std::string c_int(std::int64_t value);

/// A literal that a C compiler reads as `value` rounded to `width`.
std::string c_lit(double value, spec::Width width);

/// A string literal, with its quotes, that holds exactly these bytes.
std::string c_string(std::string_view text);

}  // namespace sorvel::kernel::c
