// Writes out a map form or a counted loop of a few sites known before the run, one copy of its
// body for each site, so that a reduction or a fold over a small window runs as straight-line code
// in registers.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// The most sites of a map form, or turns of a counted loop, that are written out.
inline constexpr std::int64_t unrolled_sites = 64;

/// Replacements, one for each expression that a site reads.
using Replacements = std::unordered_map<Ex, Ex>;

/// What the body of a `MapFor`, a `MapBox`, a `MapReduce` or a `MapArg` reads at each of its sites
/// in row-major order: its variables, coordinates and position, as constants. None where its sites
/// are not known before the run or are more than `unrolled_sites`, or where its body holds more
/// than registers, checks and stores.
std::optional<std::vector<Replacements>> sites_written_out(Unit& unit, const Stmt& map);

/// The same of a `MapFor` or a `MapBox`, whatever its body holds.
std::optional<std::vector<Replacements>> map_sites(Unit& unit, const Stmt& map);

/// Writes out each `For` whose bounds fold to constants, of at most `unrolled_sites` turns, and
/// whose body holds no loop and is `copyable`: one copy of the body for each turn, in order, each
/// reading its turn as a constant. So the work, and the first failure, keep their order.
void unroll_loops(Unit& unit);

/// The registers that the statements define at any depth, loops' variables among them, as opposed
/// to those that they only change.
RegSet defined_in(const Block& block);

/// Whether `copied` can copy the statements: none holds a loop or touches a plane's life.
bool copyable(const Block& block);

/// Gives each statement that defines or changes a register of `renamed` its replacement, at any
/// depth; the loops' variables stay.
void rename(Block& block, const std::unordered_map<Reg, Reg>& renamed);

/// A copy of statements that hold no loop, with the replacements made, and with registers of its
/// own in place of those that the statements define.
Block copied(Unit& unit, const Block& statements, const Replacements& replace);

}  // namespace sorvel::kernel::lower
