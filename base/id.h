// Indices as distinct types, and hashing of records that hold them.
#pragma once

#include <fmt/core.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace base {

/// An index into one table, named by its tag: `using NodeId = base::Id<struct NodeTag>;`.
template <class Tag>
struct Id {
  std::uint32_t index = 0;

  constexpr Id() = default;
  constexpr explicit Id(std::size_t position) : index(static_cast<std::uint32_t>(position)) {}

  /// Stands for no entry at all. It sorts after every entry, and no table grows long enough to
  /// hold it.
  static constexpr Id none() { return Id(std::numeric_limits<std::uint32_t>::max()); }
  constexpr bool is_none() const { return *this == none(); }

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

/// `#12`, as dumps and tables write an entry, and `none` for `Id::none()`.
template <class Tag>
struct fmt::formatter<base::Id<Tag>> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(base::Id<Tag> id, Context& context) const {
    if (id.is_none()) return fmt::format_to(context.out(), "none");
    return fmt::format_to(context.out(), "#{}", id.index);
  }
};
