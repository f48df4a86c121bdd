#include "sorvel/kernel/lower/sink_arms.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

enum class Arm : std::uint8_t { Then, Otherwise };

/// The planes that a statement stores to, at any depth.
RegSet stored_planes(const Unit& unit, const Stmt& statement) {
  RegSet planes;
  any_statement(statement, [&](const Stmt& inner) {
    if (const auto* store = inner.as<stmt::Store>()) {
      if (auto plane = unit.exprs.as<ex::R>(store->plane)) planes.insert(plane->reg);
    }
    return false;
  });
  return planes;
}

/// Whether a map form only defines registers of its own, checks, and stores to scratch planes.
bool fills_planes(const Stmt& statement) {
  if (!statement.as<stmt::MapFor>() && !statement.as<stmt::MapBox>()) return false;
  return !any_statement(statement, [](const Stmt& inner) {
    return inner.as<stmt::Alloc>() || inner.as<stmt::Free>() || inner.as<stmt::Copy>() ||
           inner.as<stmt::PortSet>() || inner.as<stmt::OutStore>() || inner.as<stmt::OutCopy>() ||
           inner.as<stmt::Return>();
  });
}

/// Whether a statement names a part of a port, such as its count or a plane. That costs a read, and
/// where it stays for the whole call, the passes after this one take it as a constant of the call.
bool names_a_port_part(const Unit& unit, const Stmt& statement) {
  const auto* let = statement.as<stmt::Let>();
  auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
  return port && !port->site;
}

/// What a statement that may move makes: the registers that it defines, or the scratch planes, of
/// those that the body allocates, that it stores. A loop that stores to a port's buffer stays, and
/// so does the name of a part of a port.
std::optional<RegSet> made_by(const Unit& unit, const Stmt& statement) {
  if (names_a_port_part(unit, statement)) return std::nullopt;
  if (statement.as<stmt::Let>() || statement.as<stmt::Alloc>() || statement.as<stmt::RealTable>() ||
      statement.as<stmt::IntTable>()) {
    auto regs = written(statement);
    return RegSet(regs.begin(), regs.end());
  }
  if (!fills_planes(statement)) return std::nullopt;
  RegSet planes = stored_planes(unit, statement);
  bool all_scratch = std::ranges::all_of(planes, [&](Reg plane) {
    return std::ranges::any_of(unit.body, [&](const Stmt& allocation) {
      const auto* alloc = allocation.as<stmt::Alloc>();
      return alloc && alloc->reg == plane;
    });
  });
  return all_scratch ? std::optional(std::move(planes)) : std::nullopt;
}

/// Whether a statement may stay where work before it moves past it into an arm: anything but the
/// release of a plane that the statement did not take itself, which keeps the planes taken after
/// it in the order of a stack, and the end of a step, or a write of a part of a port.
bool may_stay_between(const Stmt& statement) {
  RegSet taken;
  return !any_statement(statement, [&](const Stmt& inner) {
    if (const auto* alloc = inner.as<stmt::Alloc>()) taken.insert(alloc->reg);
    const auto* free = inner.as<stmt::Free>();
    return (free && !taken.contains(free->reg)) || inner.as<stmt::Return>() ||
           inner.as<stmt::PortSet>();
  });
}

/// The condition under which a statement that can fail does so, where it names one.
std::optional<Ex> failure_guard(const Stmt& statement) {
  if (const auto* check = statement.as<stmt::Check>()) return check->guard;
  if (const auto* ring = statement.as<stmt::Ring>()) return ring->guard;
  if (const auto* floor = statement.as<stmt::Floor>()) return floor->guard;
  return std::nullopt;
}

class Sinking {
 public:
  explicit Sinking(Unit& unit) : unit_(unit) {}

  void sink_all() {
    for (std::size_t at = 0; at < unit_.body.size(); ++at) {
      if (unit_.body[at].as<stmt::If>()) at = sink_before(at);
    }
  }

 private:
  /// Whether a statement reads one of the registers, writes one or releases one, at any depth.
  static bool touches_any(const Stmt& statement, RegisterReads& reads) {
    auto listed = [&](Reg reg) { return reads.regs().contains(reg); };
    return any_statement(statement, [&](const Stmt& inner) {
      const auto* free = inner.as<stmt::Free>();
      return std::ranges::any_of(expressions(inner), reads) ||
             std::ranges::any_of(written(inner), listed) || (free && listed(free->reg));
    });
  }

  static bool touches_any(const Block& block, RegisterReads& reads) {
    return std::ranges::any_of(block, [&](const Stmt& s) { return touches_any(s, reads); });
  }

  /// The arm that alone reads or changes what `made` holds, of the branch at `at` and the
  /// statements that move into each arm; none where a statement that stays, or the answer, reads it
  /// too.
  std::optional<Arm> sole_reader(const RegSet& made, std::size_t from, std::size_t at,
                                 const std::vector<std::optional<Arm>>& moving) const {
    const auto& branch = *unit_.body[at].as<stmt::If>();
    RegisterReads reads(unit_.exprs, made);
    if (reads(branch.condition)) return std::nullopt;
    bool then = touches_any(branch.then, reads);
    bool otherwise = touches_any(branch.otherwise, reads);
    for (std::size_t later = from + 1; later < unit_.body.size(); ++later) {
      if (later == at || unit_.body[later].as<stmt::Free>()) continue;
      if (!touches_any(unit_.body[later], reads)) continue;
      std::optional<Arm> arm = later < at ? moving[later - from - 1] : std::nullopt;
      if (!arm) return std::nullopt;
      (*arm == Arm::Then ? then : otherwise) = true;
    }
    if (std::ranges::any_of(answer_expressions(unit_), reads) || then == otherwise) {
      return std::nullopt;
    }
    return then ? Arm::Then : Arm::Otherwise;
  }

  /// Whether a statement can fail where the arm of a branch on `condition` is taken. A guard that
  /// holds only where the other arm is taken, or a branch on the same condition whose other arm
  /// holds the failure, rules it out.
  bool fails_in_arm(const Stmt& statement, Ex condition, Arm arm) const {
    if (const auto* branch = statement.as<stmt::If>(); branch && branch->condition == condition) {
      return fails_in_arm(arm == Arm::Then ? branch->then : branch->otherwise, condition, arm);
    }
    if (fails_itself(unit_, statement)) {
      std::optional<Ex> guard = failure_guard(statement);
      auto negated = guard ? unit_.exprs.as<ex::Not>(*guard) : std::nullopt;
      bool other_arm = guard && (arm == Arm::Then ? negated && negated->operand == condition
                                                  : *guard == condition);
      if (!other_arm) return true;
    }
    return std::ranges::any_of(blocks(statement), [&](const Block* inner) {
      return fails_in_arm(*inner, condition, arm);
    });
  }

  bool fails_in_arm(const Block& block, Ex condition, Arm arm) const {
    return std::ranges::any_of(block,
                               [&](const Stmt& s) { return fails_in_arm(s, condition, arm); });
  }

  /// Whether the statement at `from` may move past those that stay between it and the branch at
  /// `at`, into `arm`: it reads nothing that they change, and the first failure stays the first
  /// where the arm is taken, since one of the two cannot fail there.
  bool may_pass(std::size_t from, std::size_t at, Arm arm,
                const std::vector<std::optional<Arm>>& moving) const {
    const Stmt& statement = unit_.body[from];
    Ex condition = unit_.body[at].as<stmt::If>()->condition;
    bool fails = fails_in_arm(statement, condition, arm);
    RegSet changed;
    for (std::size_t later = from + 1; later < at; ++later) {
      if (moving[later - from - 1]) continue;
      const Stmt& staying = unit_.body[later];
      if (fails && fails_in_arm(staying, condition, arm)) return false;
      changed.merge(stored_planes(unit_, staying));
      any_statement(staying, [&](const Stmt& inner) {
        for (Reg reg : written(inner)) changed.insert(reg);
        return false;
      });
    }
    RegisterReads reads(unit_.exprs, changed);
    return !touches_any(statement, reads);
  }

  /// Moves the statements before the branch at `at` into its arms, as far back as a statement that
  /// work may not move past, and gives the branch's position then.
  std::size_t sink_before(std::size_t at) {
    std::vector<std::optional<Arm>> moving;  // For each statement from `first` to `at`.
    std::size_t first = at;
    while (first > 0) {
      const Stmt& statement = unit_.body[first - 1];
      std::optional<RegSet> made = made_by(unit_, statement);
      std::optional<Arm> arm =
          made ? sole_reader(*made, first - 1, at, moving) : std::optional<Arm>();
      if (arm && !may_pass(first - 1, at, *arm, moving)) arm.reset();
      if (!arm && !may_stay_between(statement)) break;
      moving.insert(moving.begin(), arm);
      --first;
    }
    if (std::ranges::none_of(moving, [](std::optional<Arm> arm) { return arm.has_value(); }))
      return at;
    move_releases(first, at, moving);
    Block kept;
    Block then;
    Block otherwise;
    for (std::size_t position = first; position < at; ++position) {
      std::optional<Arm> arm = moving[position - first];
      Block& into = !arm ? kept : *arm == Arm::Then ? then : otherwise;
      into.push_back(std::move(unit_.body[position]));
    }
    auto& branch = *unit_.body[at].as<stmt::If>();
    branch.then.insert(branch.then.begin(), std::make_move_iterator(then.begin()),
                       std::make_move_iterator(then.end()));
    branch.otherwise.insert(branch.otherwise.begin(), std::make_move_iterator(otherwise.begin()),
                            std::make_move_iterator(otherwise.end()));
    auto begin = unit_.body.begin();
    unit_.body.erase(begin + static_cast<std::ptrdiff_t>(first),
                     begin + static_cast<std::ptrdiff_t>(at));
    unit_.body.insert(unit_.body.begin() + static_cast<std::ptrdiff_t>(first),
                      std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return first + kept.size();
  }

  /// Moves the release of each plane that moves to the end of its arm, in the order of the body.
  void move_releases(std::size_t first, std::size_t at,
                     const std::vector<std::optional<Arm>>& moving) {
    std::unordered_map<Reg, Arm> planes;
    for (std::size_t position = first; position < at; ++position) {
      const auto* alloc = unit_.body[position].as<stmt::Alloc>();
      if (alloc && moving[position - first]) planes.emplace(alloc->reg, *moving[position - first]);
    }
    auto& branch = *unit_.body[at].as<stmt::If>();
    std::erase_if(unit_.body, [&](const Stmt& statement) {
      const auto* free = statement.as<stmt::Free>();
      auto plane = free ? planes.find(free->reg) : planes.end();
      if (plane == planes.end()) return false;
      (plane->second == Arm::Then ? branch.then : branch.otherwise).push_back(statement);
      return true;
    });
  }

  Unit& unit_;
};

}  // namespace

void sink_into_arms(Unit& unit) { Sinking(unit).sink_all(); }

}  // namespace sorvel::kernel::lower
