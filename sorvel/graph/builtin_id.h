// The builtin functions, each named once, and the indexing of a stage's table of them: a table
// is written as rows that each name their `BuiltinId`, and is checked as it is compiled to hold
// one row for every builtin, so that a stage cannot miss one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>

namespace sorvel::builtins {

enum class BuiltinId : std::uint8_t {
#define SORVEL_BUILTIN(id, ...) id,
#include "sorvel/graph/builtins.def"
#undef SORVEL_BUILTIN
};

inline constexpr std::size_t builtin_count = 0
#define SORVEL_BUILTIN(...) +1
#include "sorvel/graph/builtins.def"
#undef SORVEL_BUILTIN
    ;

inline constexpr std::array<std::string_view, builtin_count> builtin_names = {
#define SORVEL_BUILTIN(id, name, ...) name,
#include "sorvel/graph/builtins.def"
#undef SORVEL_BUILTIN
};

/// The name a document calls it by.
constexpr std::string_view builtin_name(BuiltinId id) {
  return builtin_names[static_cast<std::size_t>(id)];
}

/// The builtin of this name, if there is one.
std::optional<BuiltinId> find_builtin_id(std::string_view name);

namespace detail {
// Not constexpr, so that reaching either stops the compilation at the table at fault.
void a_builtin_has_two_rows();
void a_builtin_has_no_row();
}  // namespace detail

/// The rows placed at their ids. A row gives its builtin in `id`; one whose stage has nothing for
/// that builtin still stands, as a row with nothing else, so that forgetting one fails to
/// compile. The rows may come in several lists, one for each family a stage keeps apart.
template <class First, class... Rest>
consteval auto by_id(const First& first, const Rest&... rest) {
  using Row = std::ranges::range_value_t<First>;
  std::array<Row, builtin_count> placed{};
  std::array<bool, builtin_count> seen{};
  auto place = [&](const auto& rows) {
    for (const Row& row : rows) {
      auto index = static_cast<std::size_t>(row.id);
      if (seen[index]) detail::a_builtin_has_two_rows();
      seen[index] = true;
      placed[index] = row;
    }
  };
  place(first);
  (place(rest), ...);
  for (bool found : seen) {
    if (!found) detail::a_builtin_has_no_row();
  }
  return placed;
}

}  // namespace sorvel::builtins
