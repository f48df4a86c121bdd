// SHA-256, as FIPS 180-4 defines it.
#pragma once

#include <string>
#include <string_view>

namespace sorvel_eval::data {

/// The digest, as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view message);

}  // namespace sorvel_eval::data
