// The builtin functions' signatures as constants, so that a stage's table can follow a builtin's
// own row as it is compiled.
#pragma once

#include <algorithm>
#include <array>
#include <type_traits>

#include "sorvel/graph/function_table.h"

namespace sorvel::kernel::table {
namespace rows {

// The words that the rows of `builtins.def` are written in.

constexpr Slot number(std::string_view name) { return {name, SlotKind::Numeric}; }
constexpr Slot text(std::string_view name) { return {name, SlotKind::Text}; }
constexpr Slot any(std::string_view name) { return {name, SlotKind::Any}; }

constexpr Rank single = {Rank::Stated, 0};
constexpr Rank series = {Rank::Stated, 1};
constexpr Rank common_rank = {Rank::Common};
constexpr Rank common_rank_or_zero = {Rank::CommonOrZero};
constexpr Rank rank_of(std::uint8_t argument) { return {Rank::OfArgument, argument}; }

constexpr Res::Met real_per_site = {{}, Lift::Real, common_rank};
constexpr Res::Met analytic_per_site = {{}, Lift::Analytic, common_rank};

constexpr std::size_t exact = 0;
constexpr std::size_t variadic = FnSig::unbounded;

constexpr bool compiled = true;
constexpr bool interpreted = false;

inline constexpr FnSig all[] = {
#define SORVEL_BUILTIN(id, name, ...) FnSig{builtins::BuiltinId::id, name, __VA_ARGS__},
#include "sorvel/graph/builtins.def"
#undef SORVEL_BUILTIN
};

}  // namespace rows

/// The builtins whose rows say that no compiled kernel computes them, in the order of their ids.
inline constexpr auto interpreted_builtins = [] {
  constexpr auto count = static_cast<std::size_t>(
      std::ranges::count_if(rows::all, [](const FnSig& row) { return !row.numeric; }));
  std::array<builtins::BuiltinId, count> ids{};
  std::size_t next = 0;
  for (const FnSig& row : rows::all) {
    if (!row.numeric) ids[next++] = row.id;
  }
  return ids;
}();

/// A stage's rows for the builtins that no kernel computes, `make` giving each its row.
template <class Make>
consteval auto rows_of_interpreted(Make make) {
  std::array<std::invoke_result_t<Make, builtins::BuiltinId>, interpreted_builtins.size()> made{};
  std::ranges::transform(interpreted_builtins, made.begin(), make);
  return made;
}

}  // namespace sorvel::kernel::table
