// The key that names one component of a site, as in `re of z`, `0 of v` and `(1, 2) of m`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvel::value {

struct CompKey {
  using Name = std::string;
  /// Counted from 0: one for a vector, site or extent, two for a matrix or metric.
  using Positions = std::vector<std::size_t>;

  std::variant<Name, Positions> key;

  static CompKey named(std::string_view name) { return {Name(name)}; }
  static CompKey at(Positions positions) { return {std::move(positions)}; }

  /// The key that a word stands for: a position when it is an unsigned decimal that fits in 64
  /// bits (a leading `+` is allowed), and a name otherwise.
  static CompKey read(std::string_view word);

  /// Null when the key is of the other form.
  const Name* name() const { return std::get_if<Name>(&key); }
  const Positions* positions() const { return std::get_if<Positions>(&key); }

  /// As source: `re`, `0`, `(1, 2)`.
  std::string spelling() const;

  std::size_t hash() const;
  bool operator==(const CompKey&) const = default;
};

}  // namespace sorvel::value
