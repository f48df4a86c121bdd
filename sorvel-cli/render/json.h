// Values as JSON, each on one line.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sorvel/value/value.h"

namespace sorvel_cli::render {

/// One line, with fields written whole. Whatever has no JSON form is `null`, and a view is only its
/// kind.
std::string json(const sorvel::value::Value& value);

/// `[1, 2]`
std::string ints(std::span<const std::int64_t> numbers);

}  // namespace sorvel_cli::render
