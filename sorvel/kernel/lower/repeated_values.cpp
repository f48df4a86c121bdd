#include "sorvel/kernel/lower/repeated_values.h"

#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

class Repeats : Builder {
 public:
  Repeats(Unit& unit, const Block& block, base::FunctionRef<bool(Ex)> stored)
      : Builder(unit), changed_(changed_within(block)), stored_(stored) {}

  /// Walks the block in order, each inner block in turn, knowing the values defined before it
  /// in the blocks around it; what an inner block defines is forgotten as it ends, and so is what
  /// its registers were read as, since a copy of the block, as each part of a split row is, may
  /// define the same registers otherwise.
  void walk(Block& block) {
    std::vector<Ex> learnt;
    std::vector<Checked> learnt_checked;
    std::vector<Ex> replaced;
    Block kept;
    for (Stmt& statement : block) {
      for (Ex* slot : expression_slots(statement)) *slot = substituted(*slot, replace_, done_);
      if (const auto* let = statement.as<stmt::Let>(); let && definable(*let)) {
        Ex value = plain(let->value);
        auto [first, fresh] = defined_.try_emplace(value, let->reg);
        if (!fresh) {
          read_as(let->reg, first->second, replaced);
          continue;
        }
        learnt.push_back(value);
      }
      if (const auto* ring = statement.as<stmt::Ring>(); ring && checkable(*ring)) {
        Checked key{ring->op, ring->left, ring->right, ring->guard.value_or(Ex::none())};
        auto [first, fresh] = checked_.try_emplace(key, ring->reg);
        if (!fresh) {
          read_as(ring->reg, first->second, replaced);
          continue;
        }
        learnt_checked.push_back(key);
      }
      for (Block* inner : blocks(statement)) walk(*inner);
      kept.push_back(std::move(statement));
    }
    for (Ex value : learnt) defined_.erase(value);
    for (const Checked& key : learnt_checked) checked_.erase(key);
    for (Ex read : replaced) replace_.erase(read);
    if (!replaced.empty()) done_.clear();
    block = std::move(kept);
  }

 private:
  /// A checked operation by its operation, its operands and its guard, or `Ex::none()` where it
  /// has none.
  using Checked = std::tuple<RingOp, Ex, Ex, Ex>;

  /// The reads of `reg` in the rest of the block read `kept` instead.
  void read_as(Reg reg, Reg kept, std::vector<Ex>& replaced) {
    if (!replace_.emplace(r(reg), r(kept)).second) return;
    replaced.push_back(r(reg));
    done_.clear();
  }

  /// A checked operation that defines a register that holds one value: where an earlier one
  /// checks the same operation of the same operands under the same guard, it has already failed
  /// or given that value.
  bool checkable(const stmt::Ring& ring) const {
    return ring.declare && !changed_.contains(ring.reg) && steady(ring.left) &&
           steady(ring.right) && (!ring.guard || steady(*ring.guard));
  }

  /// The registers that a statement of the block changes after their definition: an
  /// accumulator, or a register that a ring operation or a fold writes again.
  static RegSet changed_within(const Block& block) {
    RegSet found;
    for_each_statement(block, [&](const Stmt& statement) {
      if (statement.as<stmt::Let>() || statement.as<stmt::For>()) return;
      const auto* ring = statement.as<stmt::Ring>();
      if (ring && ring->declare) return;
      for (Reg reg : written(statement)) found.insert(reg);
    });
    return found;
  }

  /// The value with no Int 0 added to it or taken from it, as a position from the start of a
  /// range at 0 is written.
  Ex plain(Ex value) {
    auto sum = unit().exprs.as<ex::Bin>(value);
    if (!sum || (sum->op != BOp::IAdd && sum->op != BOp::ISub)) return value;
    if (sum->right == integer(0)) return sum->left;
    return sum->op == BOp::IAdd && sum->left == integer(0) ? sum->right : value;
  }

  /// Whether another `Let` of the same value may take this one's register: its register holds a
  /// single value, and its value is the same wherever the register is visible.
  bool definable(const stmt::Let& let) const {
    if (is_plane(unit().reg(let.reg).ty) || changed_.contains(let.reg)) return false;
    return steady(let.value);
  }

  /// Whether an expression has the same value wherever the registers that it reads are visible.
  bool steady(Ex value) const {
    return !any_expression(unit().exprs, value, [&](Ex inner) {
      if (auto read = unit().exprs.as<ex::R>(inner)) return changed_.contains(read->reg);
      auto load = unit().exprs.as<ex::Load>(inner);
      return load && stored_(load->plane);
    });
  }

  RegSet changed_;
  base::FunctionRef<bool(Ex)> stored_;
  std::map<Checked, Reg> checked_;  ///< The register of each visible checked operation.
  /// The register of each value that a visible `Let` defines, by its plain value.
  std::unordered_map<Ex, Reg> defined_;
  std::unordered_map<Ex, Ex> replace_;  ///< The read of each `Let` that went, by the one kept.
  std::unordered_map<Ex, Ex> done_;
};

/// The planes of the fields as read: each such port part, and each register that a `Let` sets
/// to one and nothing changes.
std::unordered_set<Ex> planes_as_read(Unit& unit) {
  Builder build(unit);
  RegSet defined_again;
  std::vector<const stmt::Let*> lets;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* let = statement.as<stmt::Let>()) {
      lets.push_back(let);
      return;
    }
    for (Reg reg : written(statement)) defined_again.insert(reg);
  });
  std::unordered_set<Ex> planes;
  std::unordered_map<Reg, int> definitions;
  for (const stmt::Let* let : lets) ++definitions[let->reg];
  for (const stmt::Let* let : lets) {
    std::optional<ex::Port> port = unit.exprs.as<ex::Port>(let->value);
    if (!port || port->part != PortPart::Plane) continue;
    planes.insert(let->value);
    if (definitions[let->reg] == 1 && !defined_again.contains(let->reg)) {
      planes.insert(build.r(let->reg));
    }
  }
  return planes;
}

}  // namespace

void define_once(Unit& unit, Block& block, base::FunctionRef<bool(Ex plane)> stored) {
  Repeats(unit, block, stored).walk(block);
}

void define_once(Unit& unit) {
  std::unordered_set<Ex> as_read = planes_as_read(unit);
  auto stored = [&](Ex plane) { return !as_read.contains(plane); };
  std::vector<Block*> bodies;
  auto find_loops = [&](auto& self, Block& block) -> void {
    for (Stmt& statement : block) {
      if (auto* loop = statement.as<stmt::For>()) {
        bodies.push_back(&loop->body);
        continue;
      }
      for (Block* inner : blocks(statement)) self(self, *inner);
    }
  };
  find_loops(find_loops, unit.body);
  for (Block* body : bodies) define_once(unit, *body, stored);
}

}  // namespace sorvel::kernel::lower
