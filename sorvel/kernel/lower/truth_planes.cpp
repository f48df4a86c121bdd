#include "sorvel/kernel/lower/truth_planes.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// How a unit names one scratch plane, besides its `Alloc` and its `Free`.
struct Mentions {
  std::unordered_set<Ex> loads;  ///< The `Load`s of it.
  std::size_t stores = 0;        ///< The `Store`s to it.
  bool otherwise = false;        ///< Any other mention.
};

class PlaneMentions {
 public:
  /// `read` is the read of `plane`.
  PlaneMentions(const Unit& unit, Reg plane, Ex read) : unit_(unit), plane_(plane), read_(read) {}

  /// In `body`, at any depth, and in the unit's answer.
  Mentions of(const Block& body) {
    for_each_statement(body, [&](const Stmt& statement) { of_statement(statement); });
    for (Ex expression : answer_expressions(unit_)) of_expression(expression);
    return std::move(mentions_);
  }

 private:
  void of_statement(const Stmt& statement) {
    if (statement.as<stmt::Alloc>() || statement.as<stmt::Free>()) return;
    if (std::ranges::count(written(statement), plane_) > 0) mentions_.otherwise = true;
    const auto* store = statement.as<stmt::Store>();
    if (store && store->plane == read_) {
      ++mentions_.stores;
      of_expression(store->index);
      of_expression(store->value);
      return;
    }
    for (Ex expression : expressions(statement)) of_expression(expression);
  }

  void of_expression(Ex expression) {
    if (!seen_.insert(expression).second) return;
    if (expression == read_) {
      mentions_.otherwise = true;
      return;
    }
    if (auto load = unit_.exprs.as<ex::Load>(expression); load && load->plane == read_) {
      mentions_.loads.insert(expression);
      return of_expression(load->index);
    }
    for (Ex operand : operands(unit_.exprs[expression])) of_expression(operand);
  }

  const Unit& unit_;
  Reg plane_;
  Ex read_;
  std::unordered_set<Ex> seen_;
  Mentions mentions_;
};

/// A Real plane that the map after its `Alloc` fills, site by site, with leaf `leaf` of a port.
struct Widened {
  Reg plane;
  Slot slot;
  std::uint32_t leaf;
};

/// The plane that `block[at]` takes, where the map `block[at + 1]` widens a port's Bool plane into
/// it.
std::optional<Widened> widened_at(const Unit& unit, const Block& block, std::size_t at) {
  const auto* alloc = block[at].as<stmt::Alloc>();
  const auto* loop = at + 1 < block.size() ? block[at + 1].as<stmt::MapFor>() : nullptr;
  if (!alloc || !loop || loop->count != alloc->count || loop->body.size() != 1) return std::nullopt;
  const auto* store = loop->body.front().as<stmt::Store>();
  if (!store) return std::nullopt;
  auto plane = unit.exprs.as<ex::R>(store->plane);
  auto site = unit.exprs.as<ex::R>(store->index);
  auto sample = unit.exprs.as<ex::Port>(store->value);
  if (!plane || plane->reg != alloc->reg || !site || site->reg != loop->variable || !sample ||
      sample->part != PortPart::At || sample->site != store->index ||
      unit.port(sample->slot).leaf(sample->position) != value::Leaf::Bool) {
    return std::nullopt;
  }
  return Widened{alloc->reg, sample->slot, sample->position};
}

void find_widened(const Unit& unit, const Block& block, std::vector<Widened>& found) {
  for (std::size_t at = 0; at < block.size(); ++at) {
    if (std::optional<Widened> widened = widened_at(unit, block, at)) found.push_back(*widened);
    for (const Block* inner : blocks(block[at])) find_widened(unit, *inner, found);
  }
}

/// The registers that hold a map's own site: a `MapFor`'s variable, a one-axis `MapBox`'s site
/// and coordinate, and each `Let` that copies one of them into a register never assigned again.
std::unordered_set<Reg> own_sites(const Unit& unit) {
  std::unordered_set<Reg> assigned;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* assign = statement.as<stmt::Assign>()) assigned.insert(assign->reg);
  });
  std::unordered_set<Reg> sites;
  // A copy stands after what it copies, and a loop before its body, so one walk finds them all.
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* map = statement.as<stmt::MapFor>()) sites.insert(map->variable);
    if (const auto* map = statement.as<stmt::MapBox>(); map && map->axes.size() == 1) {
      sites.insert({map->site, map->axes.front().variable, map->axes.front().coordinate});
    }
    const auto* let = statement.as<stmt::Let>();
    auto copied = let ? unit.exprs.as<ex::R>(let->value) : std::nullopt;
    if (copied && sites.contains(copied->reg) && !assigned.contains(let->reg)) {
      sites.insert(let->reg);
    }
  });
  return sites;
}

/// The sites of a map past which a step's first reads come long after the stores of the step
/// before have reached the cache: a few thousand stores, far more than a processor holds back.
constexpr std::int64_t far_apart_sites = 16384;

void collect_loads(const Unit& unit, Ex expression, std::unordered_set<Ex>& seen,
                   std::unordered_set<Ex>& loads) {
  if (!seen.insert(expression).second) return;
  if (unit.exprs.as<ex::Load>(expression)) loads.insert(expression);
  for (Ex operand : operands(unit.exprs[expression])) collect_loads(unit, operand, seen, loads);
}

/// The `Load`s, of any plane, within maps of at least `far_apart_sites` sites, a count that the
/// unit states as a constant.
std::unordered_set<Ex> loads_in_wide_maps(const Unit& unit) {
  std::unordered_set<Ex> seen;
  std::unordered_set<Ex> loads;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* map_for = statement.as<stmt::MapFor>();
    const auto* map_box = statement.as<stmt::MapBox>();
    if (!map_for && !map_box) return;
    auto sites = unit.exprs.as<ex::I>(map_for ? map_for->count : map_box->count);
    if (!sites || sites->value < far_apart_sites) return;
    visit_within(statement, [&](const Stmt& inner) {
      for (Ex expression : expressions(inner)) collect_loads(unit, expression, seen, loads);
    });
  });
  return loads;
}

/// Takes out, at any depth, the `Alloc` and the `Free` of each plane and the loop that fills it.
void erase_planes(Block& block, const std::unordered_set<Reg>& planes) {
  for (std::size_t at = 0; at < block.size();) {
    const auto* alloc = block[at].as<stmt::Alloc>();
    const auto* free = block[at].as<stmt::Free>();
    if (alloc && planes.contains(alloc->reg)) {
      block.erase(block.begin() + at, block.begin() + at + 2);
      continue;
    }
    if (free && planes.contains(free->reg)) {
      block.erase(block.begin() + at);
      continue;
    }
    for (Block* inner : blocks(block[at])) erase_planes(*inner, planes);
    ++at;
  }
}

void store_through(Block& block, Ex plane, Slot slot, std::uint32_t leaf) {
  for (Stmt& statement : block) {
    if (const auto* store = statement.as<stmt::Store>(); store && store->plane == plane) {
      statement = stmt::OutStore{slot, leaf, store->index, store->value};
      continue;
    }
    for (Block* inner : blocks(statement)) store_through(*inner, plane, slot, leaf);
  }
}

}  // namespace

void read_truths_in_place(Unit& unit) {
  std::vector<Widened> widened;
  find_widened(unit, unit.body, widened);
  Builder build(unit);
  std::unordered_map<Ex, Ex> replace;
  std::unordered_set<Reg> gone;
  std::unordered_set<Reg> sites = own_sites(unit);
  std::unordered_set<Ex> in_wide_maps = loads_in_wide_maps(unit);
  auto in_place = [&](Ex load) {
    auto index = unit.exprs.as<ex::R>(unit.exprs.as<ex::Load>(load)->index);
    return (index && sites.contains(index->reg)) || in_wide_maps.contains(load);
  };
  for (const Widened& plane : widened) {
    Mentions mentions = PlaneMentions(unit, plane.plane, build.r(plane.plane)).of(unit.body);
    if (mentions.otherwise || mentions.stores != 1) continue;
    // Where a run takes many steps in one call, a step reads what the one before has only just
    // stored. A load of bytes that spans more than one of those stores, as a read beside the site
    // does wherever the rows' rims are stored apart from their middles, cannot be served from the
    // stores and waits for them to reach the cache; a plane of Reals filled from the bytes once
    // costs less. A read at the map's own site loads the bytes as that map stored them, and in a
    // wide map the stores of the step before are long in the cache when a read comes to them.
    if (!std::ranges::all_of(mentions.loads, in_place)) continue;
    for (Ex load : mentions.loads) {
      replace.emplace(load,
                      build.port_at(plane.slot, plane.leaf, unit.exprs.as<ex::Load>(load)->index));
    }
    gone.insert(plane.plane);
  }
  if (gone.empty()) return;
  erase_planes(unit.body, gone);
  build.substitute(unit.body, replace);
}

bool only_stored(Builder& builder, const Block& body, Reg plane) {
  Mentions mentions = PlaneMentions(builder.unit(), plane, builder.r(plane)).of(body);
  return !mentions.otherwise && mentions.loads.empty();
}

void store_truths_through(Builder& builder, Block& body, Reg plane, Slot slot, std::uint32_t leaf) {
  store_through(body, builder.r(plane), slot, leaf);
  std::erase_if(body, [&](const Stmt& statement) {
    const auto* alloc = statement.as<stmt::Alloc>();
    return alloc && alloc->reg == plane;
  });
}

}  // namespace sorvel::kernel::lower
