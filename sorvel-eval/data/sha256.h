// SHA-256, as FIPS 180-4 defines it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel_eval::data {

/// The digest of a message that is given piece by piece, so that it is never held whole.
class Sha256 {
 public:
  Sha256();

  void add(std::string_view bytes);

  /// As 64 lower-case hexadecimal digits.
  std::string digest() &&;

 private:
  std::array<std::uint32_t, 8> state_;
  std::string pending_;  ///< Fewer bytes than a block.
  std::uint64_t length_ = 0;
};

/// The digest, as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view message);

}  // namespace sorvel_eval::data
