#include "sorvel/kernel/lower/repeated_values.h"

#include <unordered_map>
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
  /// in the blocks around it; what an inner block defines is forgotten as it ends.
  void walk(Block& block) {
    std::vector<Ex> learnt;
    Block kept;
    for (Stmt& statement : block) {
      for (Ex* slot : expression_slots(statement)) *slot = substituted(*slot, replace_, done_);
      if (const auto* let = statement.as<stmt::Let>(); let && definable(*let)) {
        Ex value = plain(let->value);
        auto [first, fresh] = defined_.try_emplace(value, let->reg);
        if (!fresh) {
          replace_.emplace(r(let->reg), r(first->second));
          continue;
        }
        learnt.push_back(value);
      }
      for (Block* inner : blocks(statement)) walk(*inner);
      kept.push_back(std::move(statement));
    }
    for (Ex value : learnt) defined_.erase(value);
    block = std::move(kept);
  }

 private:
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
    return !any_expression(unit().exprs, let.value, [&](Ex inner) {
      if (auto read = unit().exprs.as<ex::R>(inner)) return changed_.contains(read->reg);
      auto load = unit().exprs.as<ex::Load>(inner);
      return load && stored_(load->plane);
    });
  }

  RegSet changed_;
  base::FunctionRef<bool(Ex)> stored_;
  /// The register of each value that a visible `Let` defines, by its plain value.
  std::unordered_map<Ex, Reg> defined_;
  std::unordered_map<Ex, Ex> replace_;  ///< The read of each `Let` that went, by the one kept.
  std::unordered_map<Ex, Ex> done_;
};

}  // namespace

void define_once(Unit& unit, Block& block, base::FunctionRef<bool(Ex plane)> stored) {
  Repeats(unit, block, stored).walk(block);
}

}  // namespace sorvel::kernel::lower
