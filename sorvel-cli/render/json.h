// Values as JSON, each on one line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sorvel/value/value.h"

namespace sorvel_cli::render {

struct Json {
  std::string text;
  /// Each entry of a Map that cannot be read, and so is left out of `text`, as "`key`: why".
  std::vector<std::string> left_out;
};

/// One line, with fields written whole. Whatever has no JSON form is `null`, and a view is only its
/// kind.
Json json(const sorvel::value::Value& value);

/// `[1, 2]`
std::string ints(std::span<const std::int64_t> numbers);

}  // namespace sorvel_cli::render
