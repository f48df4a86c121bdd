// Arithmetic that cannot overflow unnoticed, and the allocation rule: a size that comes from a
// document or a file is refused before anything is allocated when it cannot be held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace base {

using Int128 = __int128;

template <class T>
constexpr std::optional<T> checked_add(T a, std::type_identity_t<T> b) {
  T sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

template <class T>
constexpr std::optional<T> checked_sub(T a, std::type_identity_t<T> b) {
  T difference;
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}

template <class T>
constexpr std::optional<T> checked_mul(T a, std::type_identity_t<T> b) {
  T product;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

constexpr std::size_t saturating_add(std::size_t a, std::size_t b) {
  return checked_add(a, b).value_or(SIZE_MAX);
}

constexpr std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

constexpr std::size_t saturating_mul(std::size_t a, std::size_t b) {
  return checked_mul(a, b).value_or(SIZE_MAX);
}

constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

/// |a|, which for the least integer does not fit its own type.
constexpr std::uint64_t magnitude(std::int64_t a) {
  return a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
}

/// `x` toward zero, held to the range of the integer type `To`. NaN gives 0.
template <class To>
constexpr To saturating_cast(double x) {
  using Limits = std::numeric_limits<To>;
  if (x != x) return 0;
  if (x <= static_cast<double>(Limits::min())) return Limits::min();
  if (x >= static_cast<double>(Limits::max())) return Limits::max();
  return static_cast<To>(x);
}

/// The product of `counts`, when that many elements of `element_bytes` each fit in this machine's
/// memory. Otherwise a sentence about `what` (such as "this field") that names the size.
Result<std::size_t> checked_size(std::string_view what, std::span<const std::size_t> counts,
                                 std::size_t element_bytes);

inline Result<std::size_t> checked_size(std::string_view what,
                                        std::initializer_list<std::size_t> counts,
                                        std::size_t element_bytes) {
  return checked_size(what, std::span(counts.begin(), counts.size()), element_bytes);
}

/// The bytes of this machine's memory.
std::size_t memory_bytes();

}  // namespace base
