#include "sorvel/graph/function_table.h"

namespace sorvel::kernel::table {
namespace {

constexpr Slot number(std::string_view name) { return {name, SlotKind::Numeric}; }
constexpr Slot text(std::string_view name) { return {name, SlotKind::Text}; }
constexpr Slot any(std::string_view name) { return {name, SlotKind::Any}; }

constexpr Rank single = {Rank::Stated, 0};
constexpr Rank series = {Rank::Stated, 1};
constexpr Rank common_rank = {Rank::Common};
constexpr Rank common_rank_or_zero = {Rank::CommonOrZero};
constexpr Rank rank_of(std::uint8_t argument) { return {Rank::OfArgument, argument}; }

constexpr Res::Met real_per_site = {{}, Lift::Real, common_rank};

constexpr std::size_t exact = 0;
constexpr std::size_t variadic = FnSig::unbounded;

constexpr bool compiled = true;
constexpr bool interpreted = false;

constexpr FnSig rows[] = {
#define SORVEL_BUILTIN(id, name, ...) FnSig{builtins::BuiltinId::id, name, __VA_ARGS__},
#include "sorvel/graph/builtins.def"
#undef SORVEL_BUILTIN
};

}  // namespace

std::span<const FnSig> fn_sigs() { return rows; }

}  // namespace sorvel::kernel::table
