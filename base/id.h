// Indices as distinct types, and hashing of records that hold them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

/// An index into one table, named by its tag: `using NodeId = base::Id<struct NodeTag>;`.
template <class Tag>
struct Id {
  std::uint32_t index = 0;

  constexpr Id() = default;
  constexpr explicit Id(std::size_t position) : index(static_cast<std::uint32_t>(position)) {}

  friend constexpr auto operator<=>(Id, Id) = default;
};

/// Folds `value` into the running hash `seed`.
constexpr std::size_t hash_combine(std::size_t seed, std::size_t value) {
  std::uint64_t mixed = (seed ^ value) * 0x9e3779b97f4a7c15ULL;
  return mixed ^ (mixed >> 29);
}

}  // namespace base

template <class Tag>
struct std::hash<base::Id<Tag>> {
  std::size_t operator()(base::Id<Tag> id) const noexcept { return id.index; }
};
