#include "sorvel/kernel/lower/gather_folds.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/site_loops.h"
#include "sorvel/kernel/lower/unroll.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Where a map's body fills its planes and folds them.
struct Parts {
  std::size_t fill;  ///< The loop over the box.
  std::size_t fold;  ///< The `MapReduce`.
};

bool holds_loop(const Stmt& statement) {
  return any_statement(statement, [](const Stmt& inner) {
    return inner.as<stmt::For>() || inner.as<stmt::Loop>() || is_map_form(inner);
  });
}

bool can_fail(const Unit& unit, const Stmt& statement) {
  return any_statement(statement, [&](const Stmt& inner) { return fails_itself(unit, inner); });
}

bool leaves(const Stmt& statement) {
  return any_statement(statement, [](const Stmt& inner) {
    return inner.as<stmt::Return>() || inner.as<stmt::Break>();
  });
}

bool reads_any(const Unit& unit, Ex expression, const RegSet& regs) {
  std::vector<Reg> read;
  regs_in(unit.exprs, expression, read);
  return std::ranges::any_of(read, [&](Reg reg) { return regs.contains(reg); });
}

/// The plane register that a `Store` writes to, where it names one.
std::optional<Reg> stored_plane(const Unit& unit, const stmt::Store& store) {
  std::optional<ex::R> plane = unit.exprs.as<ex::R>(store.plane);
  if (!plane) return std::nullopt;
  return plane->reg;
}

/// The loop that fills the planes and the fold of them in a map's body, where the body has the
/// form that `gather_folds` writes out and nothing in it changes a register from outside.
std::optional<Parts> parts_of(const Unit& unit, const Block& body, const RegSet& map_registers) {
  std::size_t fill = 0;
  while (fill < body.size() && !holds_loop(body[fill])) ++fill;
  if (fill == body.size()) return std::nullopt;
  const Stmt& loop = body[fill];
  const Block* fill_body = nullptr;
  if (const auto* box = loop.as<stmt::MapBox>()) fill_body = &box->body;
  if (const auto* counted = loop.as<stmt::MapFor>()) fill_body = &counted->body;
  if (!fill_body || !copyable(*fill_body)) return std::nullopt;
  std::size_t fold = fill + 1;
  while (fold < body.size() && !holds_loop(body[fold]) && !body[fold].as<stmt::Alloc>() &&
         !body[fold].as<stmt::Free>()) {
    ++fold;
  }
  if (fold == body.size() || !body[fold].as<stmt::MapReduce>()) return std::nullopt;
  const auto& reduce = *body[fold].as<stmt::MapReduce>();

  RegSet own = defined_in(body);
  RegSet inner = own;
  inner.insert(map_registers.begin(), map_registers.end());
  // No site of the map changes the box that it walks.
  for (Ex header : expressions(loop)) {
    if (reads_any(unit, header, inner)) return std::nullopt;
  }
  if (reads_any(unit, reduce.count, inner)) return std::nullopt;
  for (const auto& lane : reduce.lanes) {
    if (!own.contains(lane.accumulator)) return std::nullopt;
  }

  RegSet allocated;
  RegSet stored_after;
  for (std::size_t at = 0; at < body.size(); ++at) {
    const Stmt& statement = body[at];
    if (leaves(statement)) return std::nullopt;
    if (at > fold && (holds_loop(statement) || can_fail(unit, statement))) return std::nullopt;
    if (at < fill && (holds_loop(statement) || statement.as<stmt::Free>())) return std::nullopt;
    if (const auto* alloc = statement.as<stmt::Alloc>()) allocated.insert(alloc->reg);
    bool changes_outside = any_statement(statement, [&](const Stmt& inner_statement) {
      const auto* ring = inner_statement.as<stmt::Ring>();
      const auto* assign = inner_statement.as<stmt::Assign>();
      if (ring && !ring->declare && !own.contains(ring->reg)) return true;
      if (assign && !own.contains(assign->reg)) return true;
      // What a site stores before its fold goes to planes of its own; only the work after the
      // fold, which every site does once the walk has ended, may store to others.
      if (inner_statement.as<stmt::Copy>()) return true;
      bool writes_port = inner_statement.as<stmt::OutStore>() ||
                         inner_statement.as<stmt::OutCopy>() || inner_statement.as<stmt::PortSet>();
      if (writes_port) return at <= fold;
      const auto* store = inner_statement.as<stmt::Store>();
      if (!store) return false;
      std::optional<Reg> plane = stored_plane(unit, *store);
      if (at > fold) {
        if (plane) stored_after.insert(*plane);
        return !plane;
      }
      return !plane || !allocated.contains(*plane);
    });
    if (changes_outside) return std::nullopt;
  }
  // The later sites' work before the fold must not read what an earlier one stores after it.
  for (std::size_t at = 0; at <= fold; ++at) {
    if (any_statement(body[at], [&](const Stmt& statement) {
          return std::ranges::any_of(expressions(statement), [&](Ex expression) {
            return reads_any(unit, expression, stored_after);
          });
        })) {
      return std::nullopt;
    }
  }
  return Parts{fill, fold};
}

/// A copy of a map's body for one site: registers of its own for those that it defines, but the
/// variables of its fill and its fold, which the copies share.
Block site_copy(Unit& unit, const Block& body, const Parts& parts, const Replacements& site) {
  Builder build(unit);
  RegSet shared;
  for (Reg reg : written(body[parts.fill])) shared.insert(reg);
  shared.insert(body[parts.fold].as<stmt::MapReduce>()->variable);
  Replacements replace = site;
  std::unordered_map<Reg, Reg> renamed;
  for (Reg old : defined_in(body)) {
    if (shared.contains(old)) continue;
    RegDef definition = unit.reg(old);
    Reg fresh = build.reg(definition.name, definition.ty);
    renamed.emplace(old, fresh);
    replace.emplace(build.r(old), build.r(fresh));
  }
  auto own = [&](Reg& reg) {
    if (auto found = renamed.find(reg); found != renamed.end()) reg = found->second;
  };
  Block copy = body;
  rename(copy, renamed);
  for (Stmt& statement : copy) {
    if (auto* alloc = statement.as<stmt::Alloc>()) own(alloc->reg);
    if (auto* free = statement.as<stmt::Free>()) own(free->reg);
    if (auto* reduce = statement.as<stmt::MapReduce>()) {
      for (auto& lane : reduce->lanes) own(lane.accumulator);
    }
  }
  build.substitute(copy, replace);
  return copy;
}

/// The statements that can fail at the top of a block, as text, so that a later site's may be
/// matched with the first site's.
std::unordered_set<std::string> failing(const Unit& unit, const Block& block, std::size_t from,
                                        std::size_t to) {
  std::unordered_set<std::string> out;
  for (std::size_t at = from; at < to; ++at) {
    if (can_fail(unit, block[at])) out.insert(dump(unit, Block{block[at]}));
  }
  return out;
}

bool met_first(const Unit& unit, const Block& block, std::size_t from, std::size_t to,
               const std::unordered_set<std::string>& first) {
  for (std::size_t at = from; at < to; ++at) {
    if (can_fail(unit, block[at]) && !first.contains(dump(unit, Block{block[at]}))) return false;
  }
  return true;
}

Block& fill_body(Stmt& statement) {
  if (auto* box = statement.as<stmt::MapBox>()) return box->body;
  return statement.as<stmt::MapFor>()->body;
}

/// The map written out as one walk, or none where it does not have that form.
std::optional<Block> gathered(Unit& unit, const Stmt& map) {
  const Block* body = nullptr;
  if (const auto* box = map.as<stmt::MapBox>()) body = &box->body;
  if (const auto* counted = map.as<stmt::MapFor>()) body = &counted->body;
  if (!body) return std::nullopt;
  RegSet map_registers;
  for (Reg reg : written(map)) map_registers.insert(reg);
  std::optional<Parts> parts = parts_of(unit, *body, map_registers);
  if (!parts) return std::nullopt;
  std::optional<std::vector<Replacements>> sites = map_sites(unit, map);
  if (!sites || sites->size() < 2 || std::ssize(*sites) > gathered_sites) return std::nullopt;

  std::vector<Block> copies;
  for (const Replacements& site : *sites) copies.push_back(site_copy(unit, *body, *parts, site));
  const Block& first = copies.front();
  std::unordered_set<std::string> first_before = failing(unit, first, 0, parts->fill);
  std::unordered_set<std::string> first_between =
      failing(unit, first, parts->fill + 1, parts->fold);
  std::unordered_set<std::string> first_fill =
      failing(unit, fill_body(copies.front()[parts->fill]), 0,
              fill_body(copies.front()[parts->fill]).size());
  for (std::size_t copy = 1; copy < copies.size(); ++copy) {
    const Block& site_fill = fill_body(copies[copy][parts->fill]);
    if (!met_first(unit, copies[copy], 0, parts->fill, first_before) ||
        !met_first(unit, copies[copy], parts->fill + 1, parts->fold, first_between) ||
        !met_first(unit, site_fill, 0, site_fill.size(), first_fill)) {
      return std::nullopt;
    }
  }

  Block out;
  for (Block& copy : copies) {
    for (std::size_t at = 0; at < parts->fill; ++at) out.push_back(std::move(copy[at]));
  }
  // Each site's stores end the loop's body, as a loop whose planes a fold takes must end.
  Stmt fill = std::move(copies.front()[parts->fill]);
  Block work;
  Block stores;
  for (Block& copy : copies) {
    Block& site_fill =
        copy.data() == copies.front().data() ? fill_body(fill) : fill_body(copy[parts->fill]);
    for (Stmt& statement : site_fill) {
      (statement.as<stmt::Store>() ? stores : work).push_back(std::move(statement));
    }
  }
  fill_body(fill) = std::move(work);
  for (Stmt& store : stores) fill_body(fill).push_back(std::move(store));
  out.push_back(std::move(fill));
  for (Block& copy : copies) {
    for (std::size_t at = parts->fill + 1; at < parts->fold; ++at) {
      out.push_back(std::move(copy[at]));
    }
  }
  Stmt fold = std::move(copies.front()[parts->fold]);
  auto& lanes = fold.as<stmt::MapReduce>()->lanes;
  for (std::size_t copy = 1; copy < copies.size(); ++copy) {
    for (auto& lane : copies[copy][parts->fold].as<stmt::MapReduce>()->lanes) {
      lanes.push_back(lane);
    }
  }
  out.push_back(std::move(fold));
  // The planes are freed together once every site has read its own, the last made first.
  Block frees;
  for (Block& copy : copies) {
    for (std::size_t at = parts->fold + 1; at < copy.size(); ++at) {
      (copy[at].as<stmt::Free>() ? frees : out).push_back(std::move(copy[at]));
    }
  }
  for (auto free = frees.rbegin(); free != frees.rend(); ++free) out.push_back(std::move(*free));
  return out;
}

void gather_in(Unit& unit, Block& block, Reductions reductions) {
  Block out;
  for (Stmt& statement : block) {
    for (Block* inner : blocks(statement)) gather_in(unit, *inner, reductions);
    bool jammed = reductions == Reductions::Tiled && is_map_form(statement) &&
                  !SiteLoops(unit).fails_by_site(statement);
    std::optional<Block> walk = jammed ? std::nullopt : gathered(unit, statement);
    if (!walk) {
      out.push_back(std::move(statement));
      continue;
    }
    for (Stmt& written_out : *walk) out.push_back(std::move(written_out));
  }
  block = std::move(out);
}

}  // namespace

void gather_folds(Unit& unit, Reductions reductions) { gather_in(unit, unit.body, reductions); }

}  // namespace sorvel::kernel::lower
