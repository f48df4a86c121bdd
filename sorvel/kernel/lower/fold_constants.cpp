#include "sorvel/kernel/lower/fold_constants.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/checked.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// A table's samples.
using Samples = std::variant<std::vector<double>, std::vector<std::int64_t>>;

std::int64_t wrapped(BOp op, std::int64_t left, std::int64_t right) {
  auto a = static_cast<std::uint64_t>(left);
  auto b = static_cast<std::uint64_t>(right);
  std::uint64_t answer = op == BOp::IAdd ? a + b : op == BOp::ISub ? a - b : a * b;
  return static_cast<std::int64_t>(answer);
}

/// A quotient or a remainder as the IR defines them where the division has no answer.
std::int64_t divided(BOp op, std::int64_t left, std::int64_t right) {
  if (right == 0) return 0;
  if (right == -1) return op == BOp::IDiv ? wrapped(BOp::ISub, 0, left) : 0;
  return op == BOp::IDiv ? left / right : left % right;
}

/// The answer of an operation on two known Ints or Bools, a Bool as 0 or 1.
std::optional<std::int64_t> operated(BOp op, std::int64_t left, std::int64_t right) {
  if (op == BOp::IAdd || op == BOp::ISub || op == BOp::IMul) return wrapped(op, left, right);
  if (op == BOp::IDiv || op == BOp::IRem) return divided(op, left, right);
  if (op == BOp::UDiv || op == BOp::URem) {
    return divided(op == BOp::UDiv ? BOp::IDiv : BOp::IRem, left, right);
  }
  if (op == BOp::IAnd) return left & right;
  if (op == BOp::IOr) return left | right;
  if (op == BOp::IXor) return left ^ right;
  if (op == BOp::IShr)
    return right >= 0 && right <= 63 ? std::optional(left >> right) : std::nullopt;
  if (op == BOp::ILt) return left < right;
  if (op == BOp::ILe) return left <= right;
  if (op == BOp::IGt) return left > right;
  if (op == BOp::IGe) return left >= right;
  if (op == BOp::IEq) return left == right;
  if (op == BOp::INe) return left != right;
  if (op == BOp::And) return left && right;
  if (op == BOp::Or) return left || right;
  return std::nullopt;
}

std::optional<std::int64_t> checked(RingOp op, std::int64_t left, std::int64_t right) {
  BOp operation = plain(op);
  if (operation == BOp::IAdd) return base::checked_add(left, right);
  if (operation == BOp::ISub) return base::checked_sub(left, right);
  if (operation == BOp::IMul) return base::checked_mul(left, right);
  return std::nullopt;
}

class Constants : Builder {
 public:
  explicit Constants(Unit& unit) : Builder(unit) {}

  /// The value of an Int or Bool expression of constants alone.
  std::optional<std::int64_t> of_constants(Ex expression) { return known(expression); }

  void fold(Block& block) {
    for (Stmt& statement : block) {
      for (Ex* slot : expression_slots(statement)) *slot = read_through_tables(*slot);
      learn(statement);
      if (blocks(statement).empty()) continue;
      forget_changed(statement);
      for (Block* inner : blocks(statement)) fold(*inner);
      forget_changed(statement);
    }
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  void learn(Stmt& statement) {
    if (const auto* table = statement.as<stmt::RealTable>()) tables_[table->reg] = table->values;
    if (const auto* table = statement.as<stmt::IntTable>()) tables_[table->reg] = table->values;
    auto* let = statement.as<stmt::Let>();
    auto* assign = statement.as<stmt::Assign>();
    if (let || assign) {
      Reg reg = let ? let->reg : assign->reg;
      Ex& value = let ? let->value : assign->value;
      std::optional<std::int64_t> held = known(value);
      if (held) value = literal(unit().reg(reg).ty, *held);
      remember(reg, held);
      return;
    }
    if (const auto* ring = statement.as<stmt::Ring>()) {
      std::optional<std::int64_t> left = known(ring->left);
      std::optional<std::int64_t> right = left ? known(ring->right) : std::nullopt;
      remember(ring->reg, right ? checked(ring->op, *left, *right) : std::nullopt);
      return;
    }
    for (Reg reg : written(statement)) known_.erase(reg);
  }

  void remember(Reg reg, std::optional<std::int64_t> held) {
    if (held) {
      known_.insert_or_assign(reg, *held);
    } else {
      known_.erase(reg);
    }
  }

  Ex literal(Ty ty, std::int64_t value) {
    return ty == Ty::Bool ? boolean(value != 0) : integer(value);
  }

  void forget_changed(const Stmt& statement) {
    any_statement(statement, [&](const Stmt& inner) {
      for (Reg reg : written(inner)) known_.erase(reg);
      return false;
    });
  }

  /// The value of an Int or Bool expression where the known registers decide it.
  std::optional<std::int64_t> known(Ex expression) {
    worked_out_.clear();
    return value_of(expression);
  }

  /// Each operand that expressions share is worked out once.
  std::optional<std::int64_t> value_of(Ex expression) {
    if (auto found = worked_out_.find(expression); found != worked_out_.end()) {
      return found->second;
    }
    std::optional<std::int64_t> value = worked_out(expression);
    worked_out_.emplace(expression, value);
    return value;
  }

  std::optional<std::int64_t> worked_out(Ex expression) {
    Ty ty = unit().ty_of(expression);
    if (ty != Ty::Int && ty != Ty::Bool) return std::nullopt;
    if (auto literal = exprs().as<ex::I>(expression)) {
      if (literal->carrier_limit) return std::nullopt;
      return literal->value;
    }
    if (auto literal = exprs().as<ex::B>(expression)) return literal->value;
    if (auto read = exprs().as<ex::R>(expression)) {
      auto found = known_.find(read->reg);
      return found == known_.end() ? std::nullopt : std::optional(found->second);
    }
    if (auto node = exprs().as<ex::Not>(expression)) {
      std::optional<std::int64_t> operand = value_of(node->operand);
      return operand ? std::optional<std::int64_t>(*operand == 0) : std::nullopt;
    }
    if (auto node = exprs().as<ex::Sel>(expression)) {
      std::optional<std::int64_t> test = value_of(node->condition);
      return test ? value_of(*test ? node->then : node->otherwise) : std::nullopt;
    }
    auto node = exprs().as<ex::Bin>(expression);
    if (!node) return std::nullopt;
    std::optional<std::int64_t> left = value_of(node->left);
    std::optional<std::int64_t> right = left ? value_of(node->right) : std::nullopt;
    return right ? operated(node->op, *left, *right) : std::nullopt;
  }

  /// The sample that a `Load` of a table at a known position reads, as a constant.
  std::optional<Ex> sample(Ex expression) {
    auto load = exprs().as<ex::Load>(expression);
    auto plane = load ? exprs().as<ex::R>(load->plane) : std::nullopt;
    auto table = plane ? tables_.find(plane->reg) : tables_.end();
    if (table == tables_.end()) return std::nullopt;
    std::optional<std::int64_t> position = known(load->index);
    return std::visit(
        [&](const auto& samples) -> std::optional<Ex> {
          if (!position || *position < 0 || *position >= std::ssize(samples)) return std::nullopt;
          auto at = samples[static_cast<std::size_t>(*position)];
          if constexpr (std::is_same_v<decltype(at), double>) {
            return real(at);
          } else {
            return integer(at);
          }
        },
        table->second);
  }

  Ex read_through_tables(Ex expression) {
    std::unordered_map<Ex, Ex> replace;
    any_expression(exprs(), expression, [&](Ex inner) {
      if (std::optional<Ex> constant = sample(inner)) replace.emplace(inner, *constant);
      return false;
    });
    if (replace.empty()) return expression;
    std::unordered_map<Ex, Ex> done;
    return substituted(expression, replace, done);
  }

  std::unordered_map<Reg, Samples> tables_;
  std::unordered_map<Reg, std::int64_t> known_;  ///< Each known Int, and each Bool as 0 or 1.
  std::unordered_map<Ex, std::optional<std::int64_t>> worked_out_;  ///< For one `known`.
};

}  // namespace

void fold_constants(Unit& unit) { Constants(unit).fold(unit.body); }

std::optional<std::int64_t> constant_value(Unit& unit, Ex expression) {
  return Constants(unit).of_constants(expression);
}

}  // namespace sorvel::kernel::lower
