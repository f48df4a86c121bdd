// The result of matching a rule at an offset.
#pragma once

#include <cstdint>

namespace norlith::parse {

using Offset = std::uint32_t;

/// A match and its end, a miss after which the caller tries something else, or a hard failure that
/// stops every rule up to the nearest recovery.
class Outcome {
 public:
  static constexpr Offset max_offset = ~Offset{0} - 2;

  static constexpr Outcome match(Offset end) { return Outcome(end); }
  static constexpr Outcome miss() { return Outcome(max_offset + 1); }
  static constexpr Outcome hard() { return Outcome(max_offset + 2); }

  bool is_match() const { return value_ <= max_offset; }
  bool is_miss() const { return value_ == miss().value_; }
  bool is_hard() const { return value_ == hard().value_; }
  Offset end() const { return value_; }

 private:
  explicit constexpr Outcome(Offset value) : value_(value) {}

  Offset value_;
};

}  // namespace norlith::parse
