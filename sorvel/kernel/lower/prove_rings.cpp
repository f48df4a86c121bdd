#include "sorvel/kernel/lower/prove_rings.h"

#include <algorithm>
#include <bit>
#include <iterator>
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

/// What becomes of a statement of the loop's body. A guarded check and its clamps stay, and go from
/// the copy of the loop that runs where the corners prove them.
enum class Fate : std::uint8_t {
  Stays,
  Derives,
  RingMoves,
  CheckMoves,
  ClampGoes,
  CheckProved,
  ClampProved,
  TestProved,  ///< The plain copy takes the test as holding, and keeps its arm.
};

/// What a loop's corners decide before it.
struct Proved {
  std::optional<Stmt> checks;  ///< The checks that left the body, to stand before the loop.
  /// Where guarded reads were proved, whether the corners prove them, and the loop without them.
  std::optional<std::pair<Ex, Stmt>> plain;
};

/// The hoisting of one loop's checks.
class LoopHoist : Builder {
 public:
  LoopHoist(Unit& unit, Stmt& loop, GuardedReads guarded)
      : Builder(unit),
        // A map form's row is split about the reads that its own range does not keep inside
        // their boxes, so only a serial loop, as a reduction's is, takes copies of itself.
        guarded_(loop.as<stmt::For>() ? guarded : GuardedReads::Checked),
        loop_(loop),
        body_(*blocks(loop).front()),
        writes_(unit.registers.size()),
        derived_(unit.registers.size()) {}

  Proved run() {
    if (holds<stmt::Break, stmt::Return>(body_)) return {};
    count_writes();
    if (!read_box() || !classify()) return {};

    // Counts through the subsets of the spanned axes; those in a subset are at their last value.
    Support corner = 0;
    do {
      check_corner(corner);
      corner = (corner - spanned_) & spanned_;
    } while (corner != 0);

    rewrite_body();
    Proved proved;
    if (!hoisted_.empty()) proved.checks = stmt::If{box_.has_sites, std::move(hoisted_), {}};
    if (proves_guarded_reads()) {
      Stmt plain = loop_;
      Block& body = *blocks(plain).front();
      Block kept;
      Ex proves = bin(BOp::And, box_.has_sites, *corners_prove_);
      for (std::size_t i = 0; i < body.size(); ++i) {
        if (auto* test = body[i].as<stmt::If>(); test && proved_.contains(i)) {
          proves = bin(BOp::And, proves, test->condition);
          std::ranges::move(test->then, std::back_inserter(kept));
        } else if (!proved_.contains(i)) {
          kept.push_back(std::move(body[i]));
        }
      }
      body = std::move(kept);
      proved.plain.emplace(proves, std::move(plain));
    }
    return proved;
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
    if (check.code != FailCode::SiteRead) return std::nullopt;
    if (check.guard && guarded_ == GuardedReads::Checked) return std::nullopt;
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
      if (const auto* test = body_[i].as<stmt::If>()) classify_test(*test, i);
    }
    auto moves = [](Fate fate) {
      return fate == Fate::RingMoves || fate == Fate::CheckMoves || fate == Fate::CheckProved;
    };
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
    fates_[position] = check.guard ? Fate::CheckProved : Fate::CheckMoves;
    for (std::size_t i = position + 1; i <= position + 2 && i < body_.size(); ++i) {
      if (is_clamp(body_[i], BOp::ILt, range->first) || is_clamp(body_[i], BOp::IGt, range->last)) {
        fates_[i] = check.guard ? Fate::ClampProved : Fate::ClampGoes;
      }
    }
  }

  /// A read whose field may be empty loads only where it has sites, by a test that the loop does
  /// not change.
  void classify_test(const stmt::If& test, std::size_t position) {
    if (guarded_ == GuardedReads::Checked || !test.otherwise.empty() ||
        !is_invariant_comparison(test.condition) ||
        !std::ranges::all_of(test.then, [](const Stmt& each) { return each.as<stmt::Assign>(); })) {
      return;
    }
    fates_[position] = Fate::TestProved;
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
      } else if (fates_[i] == Fate::CheckProved) {
        Ex condition = at_corner(body_[i].as<stmt::Check>()->condition);
        if (proving_.insert(condition).second) {
          corners_prove_ = join(BOp::And, corners_prove_, condition);
        }
      }
    }
  }

  /// Whether a copy of the loop without its guarded reads' checks can be chosen before it: the
  /// truth that chooses it must read no register that the checks before the loop define.
  bool proves_guarded_reads() const {
    if (!corners_prove_) return false;
    std::vector<Reg> read;
    regs_in(exprs(), *corners_prove_, read);
    return std::ranges::none_of(read, [&](Reg reg) {
      return std::ranges::any_of(ring_results_,
                                 [&](const auto& result) { return result.second == reg; });
    });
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
      } else if (fates_[i] == Fate::CheckProved || fates_[i] == Fate::ClampProved ||
                 fates_[i] == Fate::TestProved) {
        proved_.insert(kept.size());
        kept.push_back(std::move(body_[i]));
      } else if (fates_[i] == Fate::Stays || fates_[i] == Fate::Derives) {
        kept.push_back(std::move(body_[i]));
      }
    }
    body_ = std::move(kept);
  }

  GuardedReads guarded_;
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
  std::unordered_set<Ex> proving_;
  std::optional<Ex> corners_prove_;         ///< Whether every guarded read lies inside its box.
  std::unordered_set<std::size_t> proved_;  ///< The places in the body that the plain copy drops.
};

bool is_loop(const Stmt& statement) {
  return statement.as<stmt::For>() || statement.as<stmt::MapFor>() || statement.as<stmt::MapBox>();
}

/// Proves the checks of each loop in a block, inside out.
class Prover {
 public:
  Prover(Unit& unit, GuardedReads guarded) : unit_(unit), guarded_(guarded) {}

  void prove(Block& block) {
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (!is_loop(block[at])) {
        for (Block* inner : blocks(block[at])) prove(*inner);
        continue;
      }
      Proved proved = LoopHoist(unit_, block[at], guarded_).run();
      if (proved.checks) block.insert(block.begin() + at++, *std::move(proved.checks));
      for (Block* inner : blocks(block[at])) prove(*inner);
      if (proved.plain) {
        auto& [proves, plain] = *proved.plain;
        for (Block* inner : blocks(plain)) prove(*inner);
        block[at] = choose(proves, std::move(plain), std::move(block[at]));
      } else if (std::optional<Stmt> lifted = lift_choice(block[at])) {
        block[at] = *std::move(lifted);
      }
    }
  }

 private:
  Stmt choose(Ex proves, Stmt plain, Stmt checked) {
    choices_.insert(proves);
    return stmt::If{proves, {std::move(plain)}, {std::move(checked)}};
  }

  /// The loop as a choice between two copies of it, where its body holds a choice between a plain
  /// and a checked copy of an inner loop, by a truth that reads nothing that the loop writes.
  std::optional<Stmt> lift_choice(Stmt& loop) {
    Block& body = *blocks(loop).front();
    auto inner = std::ranges::find_if(body, [&](const Stmt& statement) {
      const auto* choice = statement.as<stmt::If>();
      return choice && choices_.contains(choice->condition);
    });
    if (inner == body.end()) return std::nullopt;
    Ex proves = inner->as<stmt::If>()->condition;
    std::vector<Reg> read;
    regs_in(unit_.exprs, proves, read);
    std::unordered_set<Reg> changed;
    auto note = [&](const Stmt& statement) {
      for (Reg reg : written(statement)) changed.insert(reg);
    };
    note(loop);
    for_each_statement(body, note);
    if (std::ranges::any_of(read, [&](Reg reg) { return changed.contains(reg); })) {
      return std::nullopt;
    }
    std::size_t at = inner - body.begin();
    Stmt plain = loop;
    auto take_arm = [at](Stmt& copy, bool then) {
      Block& copied = *blocks(copy).front();
      auto& choice = *copied[at].as<stmt::If>();
      Block arm = std::move(then ? choice.then : choice.otherwise);
      copied.erase(copied.begin() + static_cast<std::ptrdiff_t>(at));
      copied.insert(copied.begin() + static_cast<std::ptrdiff_t>(at),
                    std::make_move_iterator(arm.begin()), std::make_move_iterator(arm.end()));
    };
    take_arm(plain, true);
    take_arm(loop, false);
    return choose(proves, std::move(plain), std::move(loop));
  }

  Unit& unit_;
  GuardedReads guarded_;
  std::unordered_set<Ex> choices_;  ///< The truths that choose between a plain and a checked copy.
};

}  // namespace

Result<> prove_rings(Unit& unit, GuardedReads guarded) {
  TRY(check_depth(unit));
  Prover(unit, guarded).prove(unit.body);
  return {};
}

}  // namespace sorvel::kernel::lower
