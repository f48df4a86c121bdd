#include "sorvel/kernel/lower/prove_rings.h"

#include <algorithm>
#include <bit>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/site_checks.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The axes that an expression depends on, one bit for each.
using Support = std::uint64_t;

constexpr std::size_t support_bits = 64;
constexpr int most_corner_axes = 4;

/// The least and the greatest value of a loop register.
struct Span {
  Ex first;
  Ex last;
};

struct IterationBox {
  std::vector<Span> axes;
  std::unordered_map<Reg, std::size_t> axis_of;
  Ex has_sites;
};

/// What becomes of a statement of the loop's body.
enum class Fate : std::uint8_t { Stays, Derives, RingMoves, CheckMoves, ClampGoes };

/// The hoisting of one loop's checks.
class LoopHoist : Builder {
 public:
  LoopHoist(Unit& unit, Stmt& loop)
      : Builder(unit),
        loop_(loop),
        body_(*blocks(loop).front()),
        writes_(unit.registers.size()),
        derived_(unit.registers.size()) {}

  /// The statement that goes before the loop, when anything has left its body.
  std::optional<Stmt> run() {
    if (holds<stmt::Break, stmt::Return>(body_)) return std::nullopt;
    count_writes();
    if (!read_box() || !classify()) return std::nullopt;

    // Counts through the subsets of the spanned axes; those in a subset are at their last value.
    Support corner = 0;
    do {
      check_corner(corner);
      corner = (corner - spanned_) & spanned_;
    } while (corner != 0);

    rewrite_body();
    return stmt::If{box_.has_sites, std::move(hoisted_), {}};
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  void count_writes() {
    for_each_statement(body_, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes_[reg.index];
    });
    // The site counter changes at every site, although no statement of the body writes it.
    if (const auto* map = loop_.as<stmt::MapBox>()) writes_[map->site.index] += 2;
  }

  bool written_once(Reg reg) const { return writes_[reg.index] == 1; }
  bool is_written(Reg reg) const { return writes_[reg.index] > 0; }

  /// The last value is only read where the loop has sites.
  void add_axis(Ex first, Ex last, std::initializer_list<Reg> registers) {
    for (Reg reg : registers) box_.axis_of[reg] = box_.axes.size();
    box_.axes.push_back({first, last});
  }

  /// False when the loop's own bounds change as it runs.
  bool read_box() {
    if (const auto* loop = loop_.as<stmt::For>()) {
      add_axis(loop->lower, bin(BOp::ISub, loop->upper, integer(1)), {loop->variable});
      box_.has_sites = bin(BOp::ILt, loop->lower, loop->upper);
    } else if (const auto* map = loop_.as<stmt::MapFor>()) {
      add_axis(integer(0), bin(BOp::ISub, map->count, integer(1)), {map->variable});
      box_.has_sites = bin(BOp::IGt, map->count, integer(0));
    } else if (const auto* box = loop_.as<stmt::MapBox>()) {
      for (const auto& [range, variable, coordinate] : box->axes) {
        // The end just past a box's last site may be 2⁶³, which no Int holds.
        Ex last = bin(BOp::IAdd, range.start, bin(BOp::ISub, range.extent, integer(1)));
        add_axis(range.start, last, {variable, coordinate});
      }
      box_.has_sites = bin(BOp::IGt, box->count, integer(0));
    }
    std::vector<Reg> read;
    for (Ex bound : expressions(loop_)) regs_in(exprs(), bound, read);
    return box_.axes.size() <= support_bits && std::ranges::none_of(read, [&](Reg reg) {
             return is_written(reg) || box_.axis_of.contains(reg);
           });
  }

  /// None for an expression that is not multilinear in the axes.
  std::optional<Support> support(Ex expression) const {
    if (exprs().as<ex::I>(expression)) return 0;
    if (auto negation = exprs().as<ex::Neg>(expression)) return support(negation->operand);
    if (auto read = exprs().as<ex::R>(expression)) return support(read->reg);
    if (auto binary = exprs().as<ex::Bin>(expression)) {
      return support(binary->op, binary->left, binary->right);
    }
    // A choice between invariants, as of an axis's last site, is one too.
    if (auto choice = exprs().as<ex::Sel>(expression)) {
      bool invariant = is_invariant_comparison(choice->condition) && support(choice->then) == 0u &&
                       support(choice->otherwise) == 0u;
      return invariant ? std::optional<Support>(0) : std::nullopt;
    }
    return std::nullopt;
  }

  /// Whether the expression compares two Ints that the loop does not change.
  bool is_invariant_comparison(Ex expression) const {
    std::optional<ex::Bin> comparison = exprs().as<ex::Bin>(expression);
    if (!comparison || info(comparison->op).operands != Ty::Int ||
        info(comparison->op).result != Ty::Bool) {
      return false;
    }
    return support(comparison->left) == 0u && support(comparison->right) == 0u;
  }

  std::optional<Support> support(Reg reg) const {
    if (box_.axis_of.contains(reg)) return Support{1} << box_.axis_of.at(reg);
    if (derived_[reg.index]) return derived_[reg.index];
    if (is_written(reg) || unit().reg(reg).ty != Ty::Int) return std::nullopt;
    return 0;
  }

  std::optional<Support> support(BOp op, Ex left, Ex right) const {
    if (op != BOp::IAdd && op != BOp::ISub && op != BOp::IMul) return std::nullopt;
    std::optional<Support> of_left = support(left);
    std::optional<Support> of_right = support(right);
    if (!of_left || !of_right) return std::nullopt;
    if (op == BOp::IMul && (*of_left & *of_right) != 0) return std::nullopt;
    return *of_left | *of_right;
  }

  std::optional<SiteCheck> range_check(const stmt::Check& check) const {
    if (check.guard || check.code != FailCode::SiteRead) return std::nullopt;
    return site_check(exprs(), check.condition);
  }

  /// Whether the statement is `c = c beyond bound ? bound : c`.
  bool is_clamp(const Stmt& statement, BOp beyond, Ex bound) const {
    const auto* assign = statement.as<stmt::Assign>();
    std::optional<ex::Sel> choice = assign ? exprs().as<ex::Sel>(assign->value) : std::nullopt;
    return choice && choice->then == bound &&
           exprs().as<ex::R>(choice->otherwise) == ex::R{assign->reg} &&
           exprs().as<ex::Bin>(choice->condition) == ex::Bin{beyond, choice->otherwise, bound};
  }

  /// False when no check can move.
  bool classify() {
    fates_.assign(body_.size(), Fate::Stays);
    for (std::size_t i = 0; i < body_.size(); ++i) {
      if (const auto* let = body_[i].as<stmt::Let>()) classify_let(*let, i);
      if (const auto* ring = body_[i].as<stmt::Ring>()) classify_ring(*ring, i);
      if (const auto* check = body_[i].as<stmt::Check>()) classify_check(*check, i);
    }
    auto moves = [](Fate fate) { return fate == Fate::RingMoves || fate == Fate::CheckMoves; };
    return std::ranges::any_of(fates_, moves) && std::popcount(spanned_) <= most_corner_axes;
  }

  void classify_let(const stmt::Let& let, std::size_t position) {
    std::optional<Support> axes = written_once(let.reg) ? support(let.value) : std::nullopt;
    if (!axes) return;
    derived_[let.reg.index] = *axes;
    fates_[position] = Fate::Derives;
  }

  void classify_ring(const stmt::Ring& ring, std::size_t position) {
    // A corner may lie where the guard is false, and an overflow there is no failure.
    if (ring.guard || !ring.declare || !written_once(ring.reg)) return;
    std::optional<Support> axes = support(plain(ring.op), ring.left, ring.right);
    if (!axes) return;
    derived_[ring.reg.index] = *axes;
    spanned_ |= *axes;
    fates_[position] = Fate::RingMoves;
  }

  void classify_check(const stmt::Check& check, std::size_t position) {
    std::optional<SiteCheck> range = range_check(check);
    if (!range || support(range->first) != 0u || support(range->last) != 0u) return;
    if (range->has_sites && !is_invariant_comparison(*range->has_sites)) return;
    std::optional<Support> axes = support(range->coordinate);
    if (!axes) return;
    spanned_ |= *axes;
    fates_[position] = Fate::CheckMoves;
    for (std::size_t i = position + 1; i <= position + 2 && i < body_.size(); ++i) {
      if (is_clamp(body_[i], BOp::ILt, range->first) || is_clamp(body_[i], BOp::IGt, range->last)) {
        fates_[i] = Fate::ClampGoes;
      }
    }
  }

  Ex at_corner(Ex expression) { return value_at_corner(expression).value; }

  struct CornerValue {
    Ex value;
    bool varies;  ///< Whether it reads a register that has a value at the corners.
  };

  /// An expression that reads no register with a value at the corners has one value at all of
  /// them, which is kept. A register has its value before any expression that reads it is asked
  /// for, since only what the body wrote before a statement derives from the axes there.
  CornerValue value_at_corner(Ex expression) {
    if (auto read = exprs().as<ex::R>(expression)) {
      const std::optional<Ex>& value = corner_values_[read->reg.index];
      return {value.value_or(expression), value.has_value()};
    }
    if (expression.index < fixed_values_.size() && fixed_values_[expression.index]) {
      return {*fixed_values_[expression.index], false};
    }
    base::SmallVector<Ex, 3> replacements = operands(exprs()[expression]);
    bool varies = false;
    for (Ex& operand : replacements) {
      CornerValue inner = value_at_corner(operand);
      operand = inner.value;
      varies = varies || inner.varies;
    }
    Ex value = with_operands(expression, replacements);
    if (!varies) {
      if (expression.index >= fixed_values_.size()) fixed_values_.resize(exprs().size());
      fixed_values_[expression.index] = value;
    }
    return {value, varies};
  }

  void check_corner(Support corner) {
    corner_values_.assign(unit().registers.size(), std::nullopt);
    for (auto [reg, axis] : box_.axis_of) {
      corner_values_[reg.index] =
          (corner >> axis) & 1 ? box_.axes[axis].last : box_.axes[axis].first;
    }
    for (std::size_t i = 0; i < body_.size(); ++i) {
      if (fates_[i] == Fate::Derives) {
        const stmt::Let& let = *body_[i].as<stmt::Let>();
        corner_values_[let.reg.index] = at_corner(let.value);
      } else if (fates_[i] == Fate::RingMoves) {
        hoist_ring(*body_[i].as<stmt::Ring>());
      } else if (fates_[i] == Fate::CheckMoves) {
        const stmt::Check& check = *body_[i].as<stmt::Check>();
        Ex condition = at_corner(check.condition);
        if (!checked_.insert(condition).second) continue;
        stmt::Check hoisted = check;
        hoisted.condition = condition;
        hoisted_.push_back(std::move(hoisted));
      }
    }
  }

  void hoist_ring(const stmt::Ring& ring) {
    Ex left = at_corner(ring.left);
    Ex right = at_corner(ring.right);
    auto [result, is_new] = ring_results_.try_emplace({ring.op, left, right});
    if (is_new) {
      stmt::Ring hoisted = ring;
      hoisted.left = left;
      hoisted.right = right;
      hoisted.reg =
          reg(base::format("rk{}_{}", hoisted_.size(), unit().reg(ring.reg).name), Ty::Int);
      result->second = hoisted.reg;
      hoisted_.push_back(std::move(hoisted));
    }
    corner_values_[ring.reg.index] = r(result->second);
  }

  void rewrite_body() {
    Block kept;
    for (std::size_t i = 0; i < body_.size(); ++i) {
      if (fates_[i] == Fate::RingMoves) {
        const stmt::Ring& ring = *body_[i].as<stmt::Ring>();
        kept.push_back(stmt::Let{ring.reg, bin(plain(ring.op), ring.left, ring.right)});
      } else if (fates_[i] == Fate::Stays || fates_[i] == Fate::Derives) {
        kept.push_back(std::move(body_[i]));
      }
    }
    body_ = std::move(kept);
  }

  const Stmt& loop_;
  Block& body_;
  IterationBox box_;
  std::vector<int> writes_;                      ///< By register, the statements that write it.
  std::vector<std::optional<Support>> derived_;  ///< By register.
  std::vector<Fate> fates_;
  Support spanned_ = 0;

  std::vector<std::optional<Ex>> corner_values_;  ///< By register.
  std::vector<std::optional<Ex>> fixed_values_;   ///< By expression, those that do not vary.
  std::map<std::tuple<RingOp, Ex, Ex>, Reg> ring_results_;
  std::unordered_set<Ex> checked_;
  Block hoisted_;
};

void prove_block(Unit& unit, Block& block) {
  for (std::size_t at = 0; at < block.size(); ++at) {
    Stmt& statement = block[at];
    if (statement.as<stmt::For>() || statement.as<stmt::MapFor>() || statement.as<stmt::MapBox>()) {
      std::optional<Stmt> corners = LoopHoist(unit, statement).run();
      if (corners) block.insert(block.begin() + at++, *std::move(corners));
    }
    for (Block* inner : blocks(block[at])) prove_block(unit, *inner);
  }
}

}  // namespace

Result<> prove_rings(Unit& unit) {
  TRY(check_depth(unit));
  prove_block(unit, unit.body);
  return {};
}

}  // namespace sorvel::kernel::lower
