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

/// Whether a statement may stay where work after it moves: a definition, or a check of a size that
/// fails only where the host and the unit disagree, never beside a failure of the document.
bool may_stay_between(const Stmt& statement) {
  if (statement.as<stmt::Let>()) return true;
  const auto* check = statement.as<stmt::Check>();
  return check && (check->code == FailCode::WriteFit || check->code == FailCode::TooLarge);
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
  static bool reads_any(const Stmt& statement, RegisterReads& reads) {
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), reads);
    });
  }

  static bool reads_any(const Block& block, RegisterReads& reads) {
    return std::ranges::any_of(block, [&](const Stmt& s) { return reads_any(s, reads); });
  }

  /// The arm that alone reads what `made` holds, of the branch at `at` and the statements that
  /// move into each arm; none where a statement that stays, or the answer, reads it too.
  std::optional<Arm> sole_reader(const RegSet& made, std::size_t from, std::size_t at,
                                 const std::vector<std::optional<Arm>>& moving) const {
    const auto& branch = *unit_.body[at].as<stmt::If>();
    RegisterReads reads(unit_.exprs, made);
    if (reads(branch.condition)) return std::nullopt;
    bool then = reads_any(branch.then, reads);
    bool otherwise = reads_any(branch.otherwise, reads);
    for (std::size_t later = from + 1; later < unit_.body.size(); ++later) {
      if (later == at || unit_.body[later].as<stmt::Free>()) continue;
      if (!reads_any(unit_.body[later], reads)) continue;
      std::optional<Arm> arm = later < at ? moving[later - from - 1] : std::nullopt;
      if (!arm) return std::nullopt;
      (*arm == Arm::Then ? then : otherwise) = true;
    }
    if (std::ranges::any_of(answer_expressions(unit_), reads) || then == otherwise) {
      return std::nullopt;
    }
    return then ? Arm::Then : Arm::Otherwise;
  }

  /// Moves the statements before the branch at `at` into its arms, as far back as a statement that
  /// stays and is not a definition, and gives the branch's position then.
  std::size_t sink_before(std::size_t at) {
    std::vector<std::optional<Arm>> moving;  // For each statement from `first` to `at`.
    std::size_t first = at;
    while (first > 0) {
      const Stmt& statement = unit_.body[first - 1];
      std::optional<RegSet> made = made_by(unit_, statement);
      std::optional<Arm> arm =
          made ? sole_reader(*made, first - 1, at, moving) : std::optional<Arm>();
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
