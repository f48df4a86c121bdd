// The family whose file lowers each builtin in a kernel, and the placing of a family's own rows,
// which is checked as it is compiled to lower exactly the builtins that this table gives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/function_rows.h"
#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

/// Where a builtin's lowering lies.
enum class Family : std::uint8_t {
  Outside,      ///< No kernel computes it.
  Constructed,  ///< Its value is laid out as the leaves of its arguments, one after another.
  Hex,          ///< Its colour is read from its literal.
  Mathematics,
  Integers,
  Reductions,
  Structure,
  LinearAlgebra,
  Colors,
};

struct FamilyRow {
  builtins::BuiltinId id;
  Family family;
};

namespace family_rows {

using enum builtins::BuiltinId;
constexpr Family outside = Family::Outside;

// clang-format off
constexpr FamilyRow lowered[] = {
    {Vec, Family::Constructed}, {Site, Family::Constructed}, {Mat, Family::Constructed},
    {Complex, Family::Constructed}, {Extent, Family::Constructed},
    {Hex, Family::Hex},
    {Conj, Family::Mathematics}, {Arg, Family::Mathematics}, {Sin, Family::Mathematics},
    {Cos, Family::Mathematics}, {Tan, Family::Mathematics}, {Asin, Family::Mathematics},
    {Acos, Family::Mathematics}, {Atan, Family::Mathematics}, {Atan2, Family::Mathematics},
    {Exp, Family::Mathematics}, {Log, Family::Mathematics}, {Log10, Family::Mathematics},
    {Sqrt, Family::Mathematics}, {Abs, Family::Mathematics}, {Sign, Family::Mathematics},
    {Clamp, Family::Mathematics},
    {Div, Family::Integers}, {Mod, Family::Integers}, {BitAnd, Family::Integers},
    {BitOr, Family::Integers}, {BitXor, Family::Integers}, {ILog2, Family::Integers},
    {Floor, Family::Integers},
    {Sum, Family::Reductions}, {Mean, Family::Reductions}, {Min, Family::Reductions},
    {Max, Family::Reductions}, {ArgMin, Family::Reductions}, {ArgMax, Family::Reductions},
    {Array, Family::Structure}, {Concat, Family::Structure}, {Flatten, Family::Structure},
    {Space, Family::Structure}, {Interior, Family::Structure}, {Exterior, Family::Structure},
    {Len, Family::Structure},
    {Det, Family::LinearAlgebra}, {Dot, Family::LinearAlgebra}, {Norm, Family::LinearAlgebra},
    {Inv, Family::LinearAlgebra}, {Trace, Family::LinearAlgebra},
    {Transpose, Family::LinearAlgebra}, {Solve, Family::LinearAlgebra},
    {Diag, Family::LinearAlgebra},
    {Rgb, Family::Colors}, {Rgba, Family::Colors}, {Oklch, Family::Colors}, {Mix, Family::Colors},
    {Interp, Family::Colors}, {Step, Family::Colors},
    // A refusal is lowered as the arm of a conditional that it stands in.
    {Refuse, outside},
};
// clang-format on

constexpr auto interpreted = kernel::table::rows_of_interpreted([](builtins::BuiltinId id) {
  return FamilyRow{id, outside};
});

}  // namespace family_rows

inline constexpr std::array<FamilyRow, builtins::builtin_count> families =
    builtins::by_id(family_rows::lowered, family_rows::interpreted);

constexpr Family family_of(builtins::BuiltinId id) {
  return families[static_cast<std::size_t>(id)].family;
}

namespace detail {
// Not constexpr, so that reaching it stops the compilation at the family's table.
void a_row_lowers_a_builtin_of_another_family();
}  // namespace detail

/// A family's rows placed at their ids, null at every builtin of another family. A row of a
/// builtin that `families` gives another family, a builtin with two rows, and a builtin of the
/// family without one each fail to compile.
template <std::size_t Size>
consteval FamilyLowerings placed_in(Family family, const BuiltinLowering (&rows)[Size]) {
  // Which ids have a row is kept apart from the pointers: a compiler that instruments code may
  // not fold the comparison of a function's address with null while it compiles.
  std::array<bool, builtins::builtin_count> has_row{};
  FamilyLowerings placed{};
  for (const BuiltinLowering& row : rows) {
    if (family_of(row.id) != family) detail::a_row_lowers_a_builtin_of_another_family();
    auto index = static_cast<std::size_t>(row.id);
    if (has_row[index]) builtins::detail::a_builtin_has_two_rows();
    has_row[index] = true;
    placed[index] = row.lower;
  }
  for (const FamilyRow& row : families) {
    if (row.family == family && !has_row[static_cast<std::size_t>(row.id)])
      builtins::detail::a_builtin_has_no_row();
  }
  return placed;
}

}  // namespace sorvel::kernel::lower
