#include "sorvel/kernel/lower/unroll.h"

#include <algorithm>

#include "base/checked.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The sites of a count of them, each reading its position as `variable`.
std::optional<std::vector<Replacements>> counted_sites(Builder& build, Reg variable, Ex count) {
  std::optional<std::int64_t> sites = build.folded(count);
  if (!sites || *sites > unrolled_sites) return std::nullopt;
  std::vector<Replacements> out;
  for (std::int64_t site = 0; site < *sites; ++site) {
    out.push_back({{build.r(variable), build.integer(site)}});
  }
  return out;
}

std::optional<std::vector<Replacements>> box_sites(Builder& build, const stmt::MapBox& box) {
  std::optional<std::vector<Replacements>> out = counted_sites(build, box.site, box.count);
  if (!out) return std::nullopt;
  std::int64_t stride = 1;
  for (auto axis = box.axes.rbegin(); axis != box.axes.rend(); ++axis) {
    std::optional<std::int64_t> start = build.folded(axis->range.start);
    std::optional<std::int64_t> extent = build.folded(axis->range.extent);
    if (!start || !extent || *extent <= 0) return std::nullopt;
    for (std::size_t site = 0; site < out->size(); ++site) {
      Ex coordinate = build.integer(*start + static_cast<std::int64_t>(site) / stride % *extent);
      (*out)[site].emplace(build.r(axis->variable), coordinate);
      (*out)[site].emplace(build.r(axis->coordinate), coordinate);
    }
    stride *= *extent;
  }
  return out;
}

void unroll_in(Unit& unit, Block& block) {
  Builder build(unit);
  Block out;
  for (Stmt& statement : block) {
    const auto* loop = statement.as<stmt::For>();
    std::optional<std::int64_t> lower = loop ? build.folded(loop->lower) : std::nullopt;
    std::optional<std::int64_t> upper = lower ? build.folded(loop->upper) : std::nullopt;
    std::optional<std::int64_t> turns = upper ? base::checked_sub(*upper, *lower) : std::nullopt;
    bool written_out = turns && *turns <= unrolled_sites && copyable(loop->body);
    if (!written_out) {
      for (Block* inner : blocks(statement)) unroll_in(unit, *inner);
      out.push_back(std::move(statement));
      continue;
    }
    for (std::int64_t turn = *lower; turn < *upper; ++turn) {
      for (Stmt& copy :
           copied(unit, loop->body, {{build.r(loop->variable), build.integer(turn)}})) {
        out.push_back(std::move(copy));
      }
    }
  }
  block = std::move(out);
}

}  // namespace

RegSet defined_in(const Block& block) {
  RegSet defined;
  for_each_statement(block, [&](const Stmt& statement) {
    const auto* ring = statement.as<stmt::Ring>();
    if (statement.as<stmt::Assign>() || (ring && !ring->declare)) return;
    for (Reg reg : written(statement)) defined.insert(reg);
  });
  return defined;
}

bool copyable(const Block& block) {
  return !any_statement(block, [](const Stmt& statement) {
    return !statement.as<stmt::Let>() && !statement.as<stmt::Assign>() &&
           !statement.as<stmt::Ring>() && !statement.as<stmt::Floor>() &&
           !statement.as<stmt::If>() && !statement.as<stmt::Check>() &&
           !statement.as<stmt::Store>() && !statement.as<stmt::Color>();
  });
}

std::optional<std::vector<Replacements>> map_sites(Unit& unit, const Stmt& map) {
  Builder build(unit);
  if (const auto* box = map.as<stmt::MapBox>()) return box_sites(build, *box);
  if (const auto* loop = map.as<stmt::MapFor>()) {
    return counted_sites(build, loop->variable, loop->count);
  }
  return std::nullopt;
}

std::optional<std::vector<Replacements>> sites_written_out(Unit& unit, const Stmt& map) {
  Builder build(unit);
  if (const auto* box = map.as<stmt::MapBox>()) {
    return copyable(box->body) ? box_sites(build, *box) : std::nullopt;
  }
  if (const auto* loop = map.as<stmt::MapFor>()) {
    return copyable(loop->body) ? counted_sites(build, loop->variable, loop->count) : std::nullopt;
  }
  if (const auto* reduce = map.as<stmt::MapReduce>()) {
    return counted_sites(build, reduce->variable, reduce->count);
  }
  if (const auto* arg = map.as<stmt::MapArg>())
    return counted_sites(build, arg->variable, arg->count);
  return std::nullopt;
}

void unroll_loops(Unit& unit) { unroll_in(unit, unit.body); }

void rename(Block& block, const std::unordered_map<Reg, Reg>& renamed) {
  auto own = [&](Reg& reg) {
    if (auto found = renamed.find(reg); found != renamed.end()) reg = found->second;
  };
  for (Stmt& statement : block) {
    if (auto* let = statement.as<stmt::Let>()) own(let->reg);
    if (auto* assign = statement.as<stmt::Assign>()) own(assign->reg);
    if (auto* ring = statement.as<stmt::Ring>()) own(ring->reg);
    if (auto* floor = statement.as<stmt::Floor>()) own(floor->reg);
    if (auto* color = statement.as<stmt::Color>()) {
      for (Reg& channel : color->channels) own(channel);
    }
    for (Block* inner : blocks(statement)) rename(*inner, renamed);
  }
}

Block copied(Unit& unit, const Block& statements, const Replacements& replace) {
  Builder build(unit);
  Replacements own = replace;
  std::unordered_map<Reg, Reg> renamed;
  for (Reg old : defined_in(statements)) {
    RegDef definition = unit.reg(old);
    Reg fresh = build.reg(definition.name, definition.ty);
    renamed.emplace(old, fresh);
    own.emplace(build.r(old), build.r(fresh));
  }
  Block copy = statements;
  rename(copy, renamed);
  build.substitute(copy, own);
  return copy;
}

}  // namespace sorvel::kernel::lower
