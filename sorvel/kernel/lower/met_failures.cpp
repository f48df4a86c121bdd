#include "sorvel/kernel/lower/met_failures.h"

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// What a `Check` tests: its guard, where it has one, and its condition.
using CheckKey = std::pair<std::optional<Ex>, Ex>;
/// What a `Ring` works out.
using RingKey = std::tuple<RingOp, Ex, Ex>;

/// The values of a body's top level as expressions of what stands outside it, through the
/// registers that it defines once.
class Values {
 public:
  Values(Builder& build, const Block& body) : build_(build) {
    for_each_statement(body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes_[reg];
    });
  }

  Ex of(Ex expression) {
    std::unordered_map<Ex, Ex> done;
    return build_.substituted(expression, known_, done);
  }

  std::optional<Ex> of(const std::optional<Ex>& expression) {
    if (!expression) return std::nullopt;
    return of(*expression);
  }

  bool once(Reg reg) const { return writes_.at(reg) == 1; }

  /// Reads `reg` as `value` wherever the body reads it after this.
  void learn(Reg reg, Ex value) {
    if (once(reg)) known_.insert_or_assign(build_.r(reg), value);
  }

 private:
  Builder& build_;
  std::unordered_map<Reg, int> writes_;
  std::unordered_map<Ex, Ex> known_;
};

/// The failures that a body meets at its top level, each with the register it defines.
struct Met {
  std::map<Ex, Reg> floors;
  std::map<RingKey, Reg> rings;
  std::set<CheckKey> checks;
};

Met met_by(Values& values, const Block& body) {
  Met met;
  for (const Stmt& statement : body) {
    if (const auto* let = statement.as<stmt::Let>()) {
      values.learn(let->reg, values.of(let->value));
    } else if (const auto* floor = statement.as<stmt::Floor>()) {
      if (!floor->guard && values.once(floor->reg)) {
        met.floors.emplace(values.of(floor->value), floor->reg);
      }
    } else if (const auto* ring = statement.as<stmt::Ring>()) {
      if (!ring->guard && ring->declare && values.once(ring->reg)) {
        met.rings.emplace(RingKey{ring->op, values.of(ring->left), values.of(ring->right)},
                          ring->reg);
      }
    } else if (const auto* check = statement.as<stmt::Check>()) {
      met.checks.emplace(values.of(check->guard), values.of(check->condition));
    }
  }
  return met;
}

}  // namespace

std::optional<Block> without_met_failures(Builder& build, const Block& first, Block work,
                                          base::FunctionRef<bool(const Stmt&)> can_fail) {
  Values first_values(build, first);
  Met met = met_by(first_values, first);
  Values values(build, work);
  Block kept;
  // A failure of `work` that `first` meets becomes the read of what `first` worked out.
  auto read_first = [&](Reg reg, Reg from) {
    kept.push_back(stmt::Let{reg, build.r(from)});
    values.learn(reg, build.r(from));
  };
  for (Stmt& statement : work) {
    if (auto* let = statement.as<stmt::Let>()) {
      values.learn(let->reg, values.of(let->value));
    } else if (const auto* floor = statement.as<stmt::Floor>(); floor && !floor->guard) {
      auto found = met.floors.find(values.of(floor->value));
      if (found != met.floors.end()) {
        read_first(floor->reg, found->second);
        continue;
      }
    } else if (const auto* ring = statement.as<stmt::Ring>();
               ring && !ring->guard && ring->declare) {
      auto found = met.rings.find({ring->op, values.of(ring->left), values.of(ring->right)});
      if (found != met.rings.end()) {
        read_first(ring->reg, found->second);
        continue;
      }
    } else if (const auto* check = statement.as<stmt::Check>()) {
      if (met.checks.contains({values.of(check->guard), values.of(check->condition)})) continue;
    }
    if (any_statement(statement, can_fail)) return std::nullopt;
    kept.push_back(std::move(statement));
  }
  return kept;
}

}  // namespace sorvel::kernel::lower
