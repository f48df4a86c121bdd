#include "sorvel/kernel/c/storage_plan.h"

#include <algorithm>
#include <utility>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::c {
namespace {

using namespace lower;

/// The test of a step's guard. The step needs most when it does not return there.
bool is_guard_exit(const Stmt& statement) {
  const auto* branch = statement.as<stmt::If>();
  return branch && branch->otherwise.empty() && !branch->then.empty() &&
         branch->then.back().as<stmt::Return>();
}

class Planner {
 public:
  explicit Planner(const Unit& unit) : unit_(unit), allocated_(allocated(unit.body)) {}

  std::optional<Block> plan() {
    for (std::size_t before = SIZE_MAX; before != needed_.size();) {
      before = needed_.size();
      gather(unit_.body);
    }
    if (!replayable_) return std::nullopt;
    return prune(unit_.body);
  }

 private:
  /// Whether a statement without blocks is part of the plan.
  bool keeps(const Stmt& statement) const {
    if (statement.as<stmt::Alloc>()) return true;
    if (const auto* free = statement.as<stmt::Free>()) return allocated_.contains(free->reg);
    return std::ranges::any_of(written(statement), [&](Reg reg) { return needed_.contains(reg); });
  }

  /// Notes what the kept statements of a block read, and answers whether there are any. Readers
  /// come first, so that only a loop calls for another pass.
  bool gather(const Block& block) {
    bool any_kept = false;
    for (auto statement = block.rbegin(); statement != block.rend(); ++statement) {
      if (is_guard_exit(*statement)) continue;
      auto inner = blocks(*statement);
      bool kept = inner.empty() && keeps(*statement);
      for (const Block* nested : inner) kept |= gather(*nested);
      if (!kept) continue;
      any_kept = true;
      if (statement->as<stmt::Loop>()) replayable_ = false;
      for (Ex expression : expressions(*statement)) need(expression);
    }
    return any_kept;
  }

  void need(Ex expression) {
    bool reads_computed_plane = any_expression(unit_.exprs, expression, [&](Ex part) {
      if (auto read = unit_.exprs.as<ex::R>(part)) {
        needed_.insert(read->reg);
        return allocated_.contains(read->reg);
      }
      auto port = unit_.exprs.as<ex::Port>(part);
      return port && port->part == PortPart::OutPlane;
    });
    if (reads_computed_plane) replayable_ = false;
  }

  Block prune(Block block) const {
    Block kept;
    for (Stmt& statement : block) {
      if (is_guard_exit(statement)) continue;
      auto inner = blocks(statement);
      bool keep = inner.empty() && keeps(statement);
      for (Block* nested : inner) {
        *nested = prune(std::move(*nested));
        keep |= !nested->empty();
      }
      if (keep) kept.push_back(std::move(statement));
    }
    return kept;
  }

  const Unit& unit_;
  std::unordered_set<Reg> allocated_;
  std::unordered_set<Reg> needed_;
  bool replayable_ = true;
};

}  // namespace

std::unordered_set<Reg> allocated(const Block& block) {
  std::unordered_set<Reg> registers;
  for_each_statement(block, [&](const Stmt& statement) {
    if (const auto* alloc = statement.as<stmt::Alloc>()) registers.insert(alloc->reg);
  });
  return registers;
}

std::optional<Block> scratch_plan(const Unit& unit) { return Planner(unit).plan(); }

}  // namespace sorvel::kernel::c
