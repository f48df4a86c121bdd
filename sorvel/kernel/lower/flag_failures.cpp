#include "sorvel/kernel/lower/flag_failures.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// A plane as a loop sees it: one that a register allocates or tabulates, or a port's planes as
/// read or as written. A field written in place has one for both.
struct Root {
  enum class Kind : std::uint8_t { Register, Read, Written };
  Kind kind;
  std::uint32_t index;
  friend bool operator==(Root, Root) = default;
};

using Roots = std::vector<Root>;

/// The checks whose failure a first run may pass over: what they guard is clamped, or answers
/// something for every operand, as the expressions of the IR do.
bool foldable(FailCode code) {
  constexpr FailCode foldable_codes[] = {
      FailCode::SiteRead,    FailCode::IntRange,      FailCode::ZeroDivisor,
      FailCode::Ilog2Domain, FailCode::NegativePower, FailCode::InexactQuotient,
      FailCode::FloorRange,
  };
  return std::ranges::find(foldable_codes, code) != std::end(foldable_codes);
}

/// The functions that stay instructions on the targets that run sites side by side.
bool inline_function(Fun fun) {
  return fun == Fun::Sqrt || fun == Fun::Abs || fun == Fun::Min || fun == Fun::Max ||
         fun == Fun::IsNan || fun == Fun::ILog2;
}

class Flagging {
 public:
  explicit Flagging(Unit& unit) : unit_(unit) {
    for_each_statement(unit.body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      if (let && is_plane(unit.reg(let->reg).ty)) aliases_.emplace(let->reg, let->value);
    });
  }

  void walk(Block& block) {
    for (Stmt& statement : block) {
      if (auto* loop = statement.as<stmt::For>(); loop && innermost(loop->body)) {
        loop->flagged = decide(*loop);
        continue;
      }
      for (Block* inner : blocks(statement)) walk(*inner);
    }
  }

 private:
  const Exprs& exprs() const { return unit_.exprs; }

  static bool innermost(const Block& body) {
    return !any_statement(body, [](const Stmt& statement) {
      return statement.as<stmt::For>() || statement.as<stmt::Loop>() || is_map_form(statement);
    });
  }

  std::optional<stmt::For::Flagged> decide(const stmt::For& loop) {
    values_.reset();
    unknown_.clear();
    bool fails = false;
    RegSet defined;
    RegSet changed;
    Roots read;
    Roots stored;
    std::vector<Ex> positions;
    bool fit = !any_statement(loop.body, [&](const Stmt& statement) {
      if (!takes(statement)) return true;
      fails = fails || fails_itself(unit_, statement);
      for (Reg reg : written(statement)) changed.insert(reg);
      if (const auto* let = statement.as<stmt::Let>()) defined.insert(let->reg);
      if (const auto* floor = statement.as<stmt::Floor>()) defined.insert(floor->reg);
      if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare) {
        defined.insert(ring->reg);
      }
      for (Ex expression : expressions(statement)) {
        if (stays_scalar(expression) || !reads_of(expression, read)) return true;
      }
      if (const auto* store = statement.as<stmt::Store>()) {
        if (!roots_of(store->plane, stored)) return true;
        positions.push_back(store->index);
      }
      if (const auto* store = statement.as<stmt::OutStore>()) {
        stored.push_back(port_root(store->slot, true));
        positions.push_back(store->index);
      }
      return false;
    });
    if (!fit || !fails) return std::nullopt;
    if (std::ranges::any_of(stored,
                            [&](Root root) { return std::ranges::find(read, root) != read.end(); }))
      return std::nullopt;
    if (!std::ranges::all_of(positions,
                             [&](Ex index) { return positional(index, loop, changed); })) {
      return std::nullopt;
    }
    stmt::For::Flagged flagged;
    for (Reg reg : changed) {
      if (!defined.contains(reg)) flagged.restored.push_back(reg);
    }
    std::ranges::sort(flagged.restored, {}, [](Reg reg) { return reg.index; });
    return flagged;
  }

  /// The forms that a first run can take with its failures folded, and take again.
  static bool takes(const Stmt& statement) {
    if (const auto* check = statement.as<stmt::Check>()) return foldable(check->code);
    return statement.as<stmt::Let>() || statement.as<stmt::Assign>() ||
           statement.as<stmt::Store>() || statement.as<stmt::OutStore>() ||
           statement.as<stmt::Ring>() || statement.as<stmt::Floor>() || statement.as<stmt::If>();
  }

  /// Whether an expression works out what vector lanes cannot: a call of the library's, or a
  /// quotient by a divisor that is not a constant.
  bool stays_scalar(Ex expression) const {
    return any_expression(exprs(), expression, [&](Ex inner) {
      if (auto call = exprs().as<ex::Call>(inner)) return !inline_function(call->fun);
      auto bin = exprs().as<ex::Bin>(inner);
      bool divides = bin && (bin->op == BOp::IDiv || bin->op == BOp::IRem || bin->op == BOp::UDiv ||
                             bin->op == BOp::URem);
      return divides && !exprs().as<ex::I>(bin->right);
    });
  }

  Root port_root(Slot slot, bool written) const {
    bool in_place = unit_.port(slot).in_place;
    return {written || in_place ? Root::Kind::Written : Root::Kind::Read, slot.index};
  }

  /// Appends the planes that an expression loads from; false where one cannot be told.
  bool reads_of(Ex expression, Roots& out) const {
    bool told = true;
    any_expression(exprs(), expression, [&](Ex inner) {
      if (auto load = exprs().as<ex::Load>(inner)) told = told && roots_of(load->plane, out);
      auto port = exprs().as<ex::Port>(inner);
      if (port && port->part == PortPart::At) out.push_back(port_root(port->slot, false));
      return !told;
    });
    return told;
  }

  /// Appends the planes that a plane expression may name; false where one cannot be told.
  bool roots_of(Ex plane, Roots& out, int depth = 0) const {
    if (depth > 64) return false;
    if (auto port = exprs().as<ex::Port>(plane)) {
      if (port->part != PortPart::Plane && port->part != PortPart::OutPlane) return false;
      out.push_back(port_root(port->slot, port->part == PortPart::OutPlane));
      return true;
    }
    if (auto choice = exprs().as<ex::Sel>(plane)) {
      return roots_of(choice->then, out, depth + 1) && roots_of(choice->otherwise, out, depth + 1);
    }
    auto read = exprs().as<ex::R>(plane);
    if (!read) return false;
    auto [first, last] = aliases_.equal_range(read->reg);
    if (first == last) out.push_back({Root::Kind::Register, read->reg.index});
    for (auto alias = first; alias != last; ++alias) {
      if (!roots_of(alias->second, out, depth + 1)) return false;
    }
    return true;
  }

  /// Whether a position reads only the loop's variable and what the body works out from it and
  /// from registers of before the loop, and loads nothing: no failure that the first run passes
  /// over can move it.
  bool positional(Ex index, const stmt::For& loop, const RegSet& changed) {
    if (!values_) {
      values_.emplace();
      for_each_statement(loop.body, [&](const Stmt& statement) {
        const auto* let = statement.as<stmt::Let>();
        const auto* assign = statement.as<stmt::Assign>();
        for (Reg reg : written(statement)) {
          // A register that a ring, a floor or another form changes may take what a failure
          // gives.
          if (!let && !assign) values_->erase(reg), unknown_.insert(reg);
        }
        if (let && !unknown_.contains(let->reg)) (*values_)[let->reg].push_back(let->value);
        if (assign && !unknown_.contains(assign->reg)) {
          (*values_)[assign->reg].push_back(assign->value);
        }
      });
    }
    RegSet seen;
    std::vector<Ex> pending{index};
    while (!pending.empty()) {
      Ex expression = pending.back();
      pending.pop_back();
      if (any_expression(exprs(), expression,
                         [&](Ex inner) { return exprs().as<ex::Load>(inner).has_value(); })) {
        return false;
      }
      std::vector<Reg> regs;
      regs_in(exprs(), expression, regs);
      for (Reg reg : regs) {
        if (reg == loop.variable || !changed.contains(reg) || !seen.insert(reg).second) continue;
        auto found = values_->find(reg);
        if (found == values_->end() || unknown_.contains(reg)) return false;
        pending.insert(pending.end(), found->second.begin(), found->second.end());
      }
    }
    return true;
  }

  Unit& unit_;
  std::unordered_multimap<Reg, Ex> aliases_;  ///< The values of plane registers that `Let` names.
  /// Of the loop being decided: what each `Let` and `Assign` of the body gives its register, and
  /// the registers that another form changes.
  std::optional<std::unordered_map<Reg, std::vector<Ex>>> values_;
  RegSet unknown_;
};

}  // namespace

void flag_failures(Unit& unit) { Flagging(unit).walk(unit.body); }

}  // namespace sorvel::kernel::lower
