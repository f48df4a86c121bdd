#include "sorvel/kernel/lower/unread_planes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// A plane of no more samples than this, counted by a constant, is never too large to be held, so
/// that dropping it drops no failure.
constexpr std::int64_t most_samples = 256;

/// By register: whether an `Alloc` makes it a scratch plane of a few samples.
std::vector<bool> small_planes(const Unit& unit) {
  std::vector<bool> small(unit.registers.size(), false);
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* alloc = statement.as<stmt::Alloc>();
    if (!alloc) return;
    ExNode count = unit.exprs[alloc->count];
    const auto* constant = std::get_if<ex::I>(&count);
    if (constant && constant->value <= most_samples) small[alloc->reg.index] = true;
  });
  return small;
}

/// The scratch plane that a store writes, where its plane is a register of one.
std::optional<Reg> stored_plane(const Unit& unit, const stmt::Store& store,
                                const std::vector<bool>& scratch) {
  ExNode node = unit.exprs[store.plane];
  const auto* plane = std::get_if<ex::R>(&node);
  return plane && scratch[plane->reg.index] ? std::optional(plane->reg) : std::nullopt;
}

/// By register: whether anything but a store into it reads it.
std::vector<bool> read_registers(const Unit& unit, const std::vector<bool>& scratch) {
  std::vector<Reg> regs;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* store = statement.as<stmt::Store>();
    for (Ex expression : expressions(statement)) {
      if (store && expression == store->plane && stored_plane(unit, *store, scratch)) continue;
      regs_in(unit.exprs, expression, regs);
    }
  });
  for (Ex expression : answer_expressions(unit)) regs_in(unit.exprs, expression, regs);
  std::vector<bool> read(unit.registers.size(), false);
  for (Reg reg : regs) read[reg.index] = true;
  return read;
}

void drop(const Unit& unit, Block& block, const std::vector<bool>& unread) {
  for (Stmt& statement : block) {
    for (Block* inner : blocks(statement)) drop(unit, *inner, unread);
  }
  std::erase_if(block, [&](const Stmt& statement) {
    if (const auto* alloc = statement.as<stmt::Alloc>()) return unread[alloc->reg.index];
    if (const auto* free = statement.as<stmt::Free>()) return unread[free->reg.index];
    const auto* store = statement.as<stmt::Store>();
    std::optional<Reg> plane = store ? stored_plane(unit, *store, unread) : std::nullopt;
    return plane.has_value();
  });
}

}  // namespace

void drop_unread_planes(Unit& unit) {
  std::vector<bool> unread = small_planes(unit);
  std::vector<bool> read = read_registers(unit, unread);
  for (std::size_t reg = 0; reg < unread.size(); ++reg) unread[reg] = unread[reg] && !read[reg];
  if (std::ranges::none_of(unread, [](bool is_unread) { return is_unread; })) return;
  drop(unit, unit.body, unread);
}

}  // namespace sorvel::kernel::lower
