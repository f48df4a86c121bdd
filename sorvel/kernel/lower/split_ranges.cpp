#include "sorvel/kernel/lower/split_ranges.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/decide.h"
#include "sorvel/kernel/lower/fold_constants.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Where the passes of a loop stand against a bound.
enum class Side : std::uint8_t { Below, At, Past };

constexpr std::array sides{Side::Below, Side::At, Side::Past};

/// Whether a comparison holds at the passes on each side of the bound.
using Sides = std::array<bool, sides.size()>;

/// An Int comparison of a position on the left with a bound on the right.
struct Order {
  BOp op;
  BOp mirrored;  ///< The same comparison with the bound on the left.
  Sides holds;
};

constexpr std::array orders{
    Order{BOp::ILt, BOp::IGt, {true, false, false}}, Order{BOp::ILe, BOp::IGe, {true, true, false}},
    Order{BOp::IGt, BOp::ILt, {false, false, true}}, Order{BOp::IGe, BOp::ILe, {false, true, true}},
    Order{BOp::IEq, BOp::IEq, {false, true, false}}, Order{BOp::INe, BOp::INe, {true, false, true}},
};

/// Whether `left op right` holds on each side, where the position stands on the left or on the
/// right. None for an operation that is not an Int comparison.
std::optional<Sides> sides_of(BOp op, bool position_on_left) {
  for (const Order& order : orders) {
    if ((position_on_left ? order.op : order.mirrored) == op) return order.holds;
  }
  return std::nullopt;
}

/// A loop's variable plus an Int that the loop does not change, where there is one. A plain `IAdd`
/// of the lowering never leaves the Int range: a document's own sums are checked `Ring`s.
struct Position {
  std::optional<Ex> offset;
};

/// A comparison of a position with a bound, as the body reads it.
struct Comparison {
  Ex expression;
  Sides holds;
  Position position;
  Ex bound;
};

/// What a loop's body compares its positions with.
struct Comparisons {
  std::vector<Comparison> found;
  /// The registers that the body defines once as a truth, each with its value.
  std::vector<std::pair<Reg, Ex>> named;
};

/// The positions of one loop's body, and its comparisons of them that decide a choice: the
/// condition of a select or a branch, or a guard. A check's own condition is no choice: the reads
/// that it tests stay where they are, and `prove_rings` moves their tests to the loop's corners.
class Search {
 public:
  /// Where `less_constants`, a position less a constant is a position.
  Search(Unit& unit, const Stmt& loop, bool less_constants)
      : unit_(unit),
        build_(unit),
        less_constants_(less_constants),
        varying_(written_within(loop)),
        reads_varying_(unit.exprs, varying_) {
    const auto& serial = *loop.as<stmt::For>();
    positions_.emplace(serial.variable, Position{});
    std::unordered_map<Reg, int> writes;
    for_each_statement(serial.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes[reg];
    });
    for_each_statement(serial.body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      if (!let || writes[let->reg] != 1) return;
      if (std::optional<Position> position = position_of(let->value)) {
        positions_.emplace(let->reg, *position);
      } else if (unit.reg(let->reg).ty == Ty::Bool) {
        truths_.emplace(let->reg, let->value);
      }
    });
    for_each_statement(serial.body, [&](const Stmt& statement) {
      if (const auto* branch = statement.as<stmt::If>()) decide_by(branch->condition);
      if (std::optional<Ex> guard = guard_of(statement)) decide_by(*guard);
      for (Ex expression : expressions(statement)) search(expression);
    });
  }

  Comparisons take() && { return std::move(comparisons_); }

 private:
  const Exprs& exprs() const { return unit_.exprs; }

  static std::optional<Ex> guard_of(const Stmt& statement) {
    if (const auto* check = statement.as<stmt::Check>()) return check->guard;
    if (const auto* ring = statement.as<stmt::Ring>()) return ring->guard;
    if (const auto* floor = statement.as<stmt::Floor>()) return floor->guard;
    return std::nullopt;
  }

  /// Whether the expression is the same at every pass and is safe to work out before the loop.
  bool invariant(Ex expression) {
    if (reads_varying_(expression)) return false;
    return !any_expression(exprs(), expression, [&](Ex inner) {
      auto port = exprs().as<ex::Port>(inner);
      return exprs().as<ex::Load>(inner) || (port && port->part == PortPart::At);
    });
  }

  std::optional<Position> position_of(Ex value) {
    if (auto read = exprs().as<ex::R>(value)) {
      auto found = positions_.find(read->reg);
      return found != positions_.end() ? std::optional(found->second) : std::nullopt;
    }
    auto sum = exprs().as<ex::Bin>(value);
    if (sum && sum->op == BOp::ISub && less_constants_) {
      return less_constant(sum->left, sum->right);
    }
    if (!sum || sum->op != BOp::IAdd) return std::nullopt;
    for (auto [term, offset] :
         {std::pair(sum->left, sum->right), std::pair(sum->right, sum->left)}) {
      std::optional<Position> plain = position_of(term);
      if (!plain || plain->offset || !invariant(offset)) continue;
      auto constant = exprs().as<ex::I>(offset);
      return constant && constant->value == 0 ? Position{} : Position{offset};
    }
    return std::nullopt;
  }

  /// A position less a constant, as a coordinate measured from a centre is: the position plus the
  /// constant's negation, which is an Int wherever the constant is not the least.
  std::optional<Position> less_constant(Ex term, Ex subtrahend) {
    std::optional<Position> plain = position_of(term);
    auto constant = exprs().as<ex::I>(subtrahend);
    if (!plain || plain->offset || !constant ||
        constant->value == std::numeric_limits<std::int64_t>::min()) {
      return std::nullopt;
    }
    if (constant->value == 0) return Position{};
    return Position{build_.integer(-constant->value)};
  }

  std::optional<Comparison> compared(Ex expression) {
    auto comparison = exprs().as<ex::Bin>(expression);
    if (!comparison || !sides_of(comparison->op, true)) return std::nullopt;
    if (std::optional<Position> left = position_of(comparison->left);
        left && invariant(comparison->right)) {
      return Comparison{expression, *sides_of(comparison->op, true), *left, comparison->right};
    }
    if (std::optional<Position> right = position_of(comparison->right);
        right && invariant(comparison->left)) {
      return Comparison{expression, *sides_of(comparison->op, false), *right, comparison->left};
    }
    return std::nullopt;
  }

  /// Notes the comparisons that a condition is made of, through `and`, `or`, `not` and the
  /// registers that the body defines once as truths.
  void decide_by(Ex condition) {
    if (!decided_.insert(condition).second) return;
    if (auto read = exprs().as<ex::R>(condition)) {
      auto truth = truths_.find(read->reg);
      if (truth == truths_.end()) return;
      decide_by(truth->second);
      comparisons_.named.emplace_back(read->reg, truth->second);
    } else if (auto negation = exprs().as<ex::Not>(condition)) {
      decide_by(negation->operand);
    } else if (auto logical = exprs().as<ex::Bin>(condition);
               logical && (logical->op == BOp::And || logical->op == BOp::Or)) {
      decide_by(logical->left);
      decide_by(logical->right);
    } else if (std::optional<Comparison> comparison = compared(condition)) {
      comparisons_.found.push_back(*comparison);
    }
  }

  /// Looks for selects inside the expression.
  void search(Ex expression) {
    if (!seen_.insert(expression).second) return;
    if (auto choice = exprs().as<ex::Sel>(expression)) decide_by(choice->condition);
    for (Ex operand : operands(exprs()[expression])) search(operand);
  }

  const Unit& unit_;
  Builder build_;
  bool less_constants_;
  RegSet varying_;
  RegisterReads reads_varying_;
  std::unordered_map<Reg, Position> positions_;
  std::unordered_map<Reg, Ex> truths_;  ///< The Bool registers that the body defines once.
  /// The expressions looked at, of the body alone: a pass looks at every loop of a unit.
  std::unordered_set<Ex> seen_;
  std::unordered_set<Ex> decided_;  ///< The conditions looked at.
  Comparisons comparisons_;
};

/// The first pass of a loop at a bound and the first past it, each within the loop's range, defined
/// before the loop as a piece first needs it: the loop's lower end where it has no passes. Where it
/// has, the position is `first` at its first pass and `last` at its last, so the bound clamped
/// between the two, less the offset, is a pass, and the one after it is still within the range.
///
/// Where the loop's ends, the bound and the offset are all constants, the two passes are too, and
/// no register is defined for them: a piece that they leave empty is then seen to be so.
class Bounds {
 public:
  /// `constants` are the constant values of the loop's ends, the bound and the offset, where all
  /// of them have one.
  Bounds(Builder& build, Block& out, const stmt::For& loop, const Position& position, Ex bound,
         std::optional<std::array<std::int64_t, 4>> constants)
      : build_(build),
        out_(out),
        loop_(loop),
        position_(position),
        bound_(bound),
        first_(placed(loop.lower)),
        last_(placed(build.bin(BOp::ISub, loop.upper, build.integer(1)))),
        starts_(constants ? constant_starts(*constants) : std::nullopt) {}

  Ex at_start() {
    if (starts_) return build_.integer(starts_->front());
    return start("at_start", build_.bin(BOp::IGt, bound_, last_));
  }
  Ex past_start() {
    if (starts_) return build_.integer(starts_->back());
    return start("past_start", build_.bin(BOp::IGe, bound_, first_));
  }

 private:
  /// The two passes worked out as `start` would work them out at run time, where no step leaves
  /// the Int range.
  static std::optional<std::array<std::int64_t, 2>> constant_starts(
      const std::array<std::int64_t, 4>& constants) {
    auto [lower, upper, bound, offset] = constants;
    if (lower >= upper) return std::array{lower, lower};
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t nearest = 0;
    if (__builtin_add_overflow(offset, lower, &first) ||
        __builtin_add_overflow(offset, upper - 1, &last)) {
      return std::nullopt;
    }
    if (__builtin_sub_overflow(std::clamp(bound, first, last), offset, &nearest) ||
        nearest == std::numeric_limits<std::int64_t>::max()) {
      return std::nullopt;
    }
    return std::array{bound > last ? nearest + 1 : nearest, bound >= first ? nearest + 1 : nearest};
  }

  Ex placed(Ex pass) const {
    return position_.offset ? build_.bin(BOp::IAdd, *position_.offset, pass) : pass;
  }

  Ex nearest() {
    if (nearest_) return *nearest_;
    Ex clamped = build_.sel(build_.bin(BOp::ILt, bound_, first_), first_,
                            build_.sel(build_.bin(BOp::IGt, bound_, last_), last_, bound_));
    Reg nearest = build_.reg("nearest", Ty::Int);
    out_.push_back(stmt::Let{
        nearest, position_.offset ? build_.bin(BOp::ISub, clamped, *position_.offset) : clamped});
    nearest_ = build_.r(nearest);
    return *nearest_;
  }

  /// The nearest pass, or the one after it where `moves_on` holds.
  Ex start(std::string name, Ex moves_on) {
    Ex nearest = this->nearest();
    Ex next = build_.bin(BOp::IAdd, nearest, build_.integer(1));
    Ex has_passes = build_.bin(BOp::ILt, loop_.lower, loop_.upper);
    Reg start = build_.reg(std::move(name), Ty::Int);
    out_.push_back(
        stmt::Let{start, build_.sel(has_passes, build_.sel(moves_on, next, nearest), loop_.lower)});
    return build_.r(start);
  }

  Builder& build_;
  Block& out_;
  const stmt::For& loop_;
  const Position& position_;
  Ex bound_;
  Ex first_;
  Ex last_;
  std::optional<std::array<std::int64_t, 2>> starts_;
  std::optional<Ex> nearest_;
};

/// The Real registers of a unit that start as 0.0 and only ever gain a term, as a sum's
/// accumulator does: since x + y is −0.0 only where both are, none of them is ever −0.0.
RegSet sums_from_zero(const Unit& unit) {
  std::unordered_map<Reg, bool> sums;  ///< By register written, whether it is one so far.
  std::unordered_set<Reg> started;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    const auto* assign = statement.as<stmt::Assign>();
    for (Reg reg : written(statement)) {
      bool starts =
          let && unit.exprs.as<ex::F>(let->value) == ex::F{0.0} && started.insert(reg).second;
      auto gain = assign ? unit.exprs.as<ex::Bin>(assign->value) : std::nullopt;
      bool gains = gain && gain->op == BOp::Add && unit.exprs.as<ex::R>(gain->left) == ex::R{reg};
      auto [kept, is_new] = sums.try_emplace(reg, starts || gains);
      if (!is_new) kept->second = kept->second && (starts || gains);
    }
  });
  RegSet out;
  for (auto [reg, is_sum] : sums) {
    if (is_sum && started.contains(reg)) out.insert(reg);
  }
  return out;
}

/// The calls and the divisions of Reals that a loop's body works out, each expression once.
std::size_t costly_work(const Unit& unit, const Stmt& loop) {
  std::unordered_set<Ex> seen;
  std::size_t count = 0;
  auto visit = [&](auto& self, Ex expression) -> void {
    if (!seen.insert(expression).second) return;
    auto division = unit.exprs.as<ex::Bin>(expression);
    if (unit.exprs.as<ex::Call>(expression) || (division && division->op == BOp::Div)) ++count;
    for (Ex operand : operands(unit.exprs[expression])) self(self, operand);
  };
  for_each_statement(loop.as<stmt::For>()->body, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) visit(visit, expression);
  });
  return count;
}

/// Writes each comparison of the magnitude of an Int with a constant, in a loop's body, as the two
/// comparisons of the Int itself with the constant and its negation that it stands for, so that
/// the loop may be split at each: |x| < k is −k < x < k. The lowering gives |x| as the negation of
/// x where x < 0, and x elsewhere, and its negation is a plain `ISub` only where the checks before
/// it have proved that it stays in the Int range, so x is never the least Int and the two forms
/// agree at every pass; or where the middle of a row wraps it and raises the flag on which the row
/// runs again checked, so that what the middle stored there is stored again.
class Magnitudes {
 public:
  Magnitudes(Builder& build, const stmt::For& loop) : build_(build) {
    std::unordered_map<Reg, int> writes;
    for_each_statement(loop.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes[reg];
    });
    for_each_statement(loop.body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      if (let && writes[let->reg] == 1) lets_.emplace(let->reg, let->value);
    });
  }

  /// Whether it opened any.
  bool open(Block& block) {
    bool any = false;
    for (Stmt& statement : block) {
      if (auto* let = statement.as<stmt::Let>()) {
        Ex value = opened(let->value);
        any = any || value != let->value;
        let->value = value;
      }
      for (Block* inner : blocks(statement)) any = open(*inner) || any;
    }
    return any;
  }

 private:
  const Exprs& exprs() const { return build_.unit().exprs; }

  Ex resolved(Ex expression) const { return through_copies(exprs(), expression, lets_); }

  /// The Int whose magnitude the expression is, where it is one.
  std::optional<Ex> magnitude_of(Ex expression) const {
    auto choice = exprs().as<ex::Sel>(resolved(expression));
    if (!choice) return std::nullopt;
    Ex value = resolved(choice->otherwise);
    auto negative = exprs().as<ex::Bin>(resolved(choice->condition));
    auto negation = exprs().as<ex::Bin>(resolved(choice->then));
    if (!negative || negative->op != BOp::ILt || resolved(negative->left) != value ||
        exprs().as<ex::I>(negative->right) != ex::I{0}) {
      return std::nullopt;
    }
    if (!negation || negation->op != BOp::ISub || resolved(negation->right) != value ||
        exprs().as<ex::I>(negation->left) != ex::I{0}) {
      return std::nullopt;
    }
    return choice->otherwise;
  }

  /// The comparison of a magnitude with a constant as two of its Int, or the expression as it is.
  Ex opened(Ex expression) {
    auto comparison = exprs().as<ex::Bin>(expression);
    if (!comparison) return expression;
    for (bool magnitude_on_left : {true, false}) {
      auto order = std::ranges::find(orders, comparison->op,
                                     magnitude_on_left ? &Order::op : &Order::mirrored);
      if (order == orders.end()) return expression;
      std::optional<Ex> value =
          magnitude_of(magnitude_on_left ? comparison->left : comparison->right);
      auto bound = exprs().as<ex::I>(magnitude_on_left ? comparison->right : comparison->left);
      if (!value || !bound || bound->value == std::numeric_limits<std::int64_t>::min()) continue;
      // |x| op k holds on one side of both k and −k, as `<` does, or on the far side of either.
      bool between = order->holds[static_cast<std::size_t>(Side::Below)];
      Ex near = build_.bin(order->op, *value, build_.integer(bound->value));
      Ex far = build_.bin(order->mirrored, *value, build_.integer(-bound->value));
      return build_.bin(between ? BOp::And : BOp::Or, near, far);
    }
    return expression;
  }

  Builder& build_;
  std::unordered_map<Reg, Ex> lets_;  ///< The registers that the body defines once.
};

class Splitter : Builder {
 public:
  Splitter(Unit& unit, Splits splits)
      : Builder(unit),
        splits_(splits),
        sums_(sums_from_zero(unit)),
        constants_(constants_of(unit)) {}

  /// Splits the loops of a block, each after those inside it. `side_by_side` says whether the
  /// block lies in the body of a loop, or a site loop, that holds one loop alone; `in_blocks`,
  /// whether it is the body of a site loop whose neighbouring sites a back end of `Splits::Saving`
  /// runs side by side in blocks, whatever their loops' trip counts.
  void split_in(Block& block, bool side_by_side = false, bool in_blocks = false) {
    Block out;
    for (Stmt& statement : block) {
      bool is_loop = statement.as<stmt::For>() != nullptr;
      bool inner_side_by_side = side_by_side;
      if (is_loop || is_map_form(statement)) {
        std::size_t loops = 0;
        for (const Block* inner : blocks(statement)) loops += loops_within(*inner);
        inner_side_by_side = loops == 1;
      }
      bool inner_in_blocks = is_map_form(statement) && !holds<stmt::Ring, stmt::Floor>(statement);
      for (Block* inner : blocks(statement)) {
        split_in(*inner, inner_side_by_side, inner_in_blocks);
      }
      if (!is_loop) {
        out.push_back(std::move(statement));
        continue;
      }
      bool saving = splits_ == Splits::Saving && side_by_side && !in_blocks &&
                    !counts_a_term_a_pass(statement);
      for (Stmt& piece : split(std::move(statement), most_split_bounds, saving)) {
        out.push_back(std::move(piece));
      }
    }
    block = std::move(out);
  }

  /// Splits each row of sites of a block, at any depth, but for a loop that no loop holds: that
  /// is the loop that a back end shares out over threads, whole.
  void split_rows_in(Block& block, bool in_loop = false) {
    Block out;
    for (Stmt& statement : block) {
      bool is_loop = statement.as<stmt::For>() || statement.as<stmt::Loop>();
      for (Block* inner : blocks(statement)) split_rows_in(*inner, in_loop || is_loop);
      if (!in_loop || !is_row(statement)) {
        out.push_back(std::move(statement));
        continue;
      }
      rows_ = true;
      for (Stmt& piece : split(std::move(statement), most_row_bounds, false)) {
        out.push_back(std::move(piece));
      }
      rows_ = false;
    }
    block = std::move(out);
  }

 private:
  /// Whether a statement is a serial loop that stores at its own passes and holds no loop, as a
  /// row of sites does, of more passes than the last pass (`index_ranges`) decides one by one.
  bool is_row(const Stmt& statement) const {
    const auto* loop = statement.as<stmt::For>();
    if (!loop || !holds<stmt::Store>(statement) || loops_within(loop->body) > 0 ||
        holds<stmt::Loop>(statement)) {
      return false;
    }
    auto lower = unit().exprs.as<ex::I>(loop->lower);
    auto upper = unit().exprs.as<ex::I>(loop->upper);
    return !lower || !upper || upper->value - lower->value > 2;
  }

  /// Whether a loop holds no loop, changes and stores no Real, and stores at most one sample a
  /// pass, as the loop of a count or an Int sum that adds one term a pass does. Only a loop whose
  /// Reals keep their order keeps the back end from running it in lanes itself, where it runs
  /// neighbouring passes of the loop around it side by side instead; a count runs in lanes at any
  /// trip count, so fewer passes are a gain there whatever work each does, and the one term a pass
  /// that its tile takes is added where it is made, inside the span of the walk that bounds the
  /// count. Several terms a pass, as an axis inside unrolled has them, are added by a loop apart
  /// that the cut would leave unbounded.
  bool counts_a_term_a_pass(const Stmt& loop) const {
    std::size_t stores = 0;
    bool real = false;
    for_each_statement(loop.as<stmt::For>()->body, [&](const Stmt& statement) {
      const auto* assign = statement.as<stmt::Assign>();
      real = real || (assign && unit().ty_of(assign->value) == Ty::Real);
      const auto* store = statement.as<stmt::Store>();
      stores += store != nullptr;
      real = real || (store && unit().ty_of(store->value) == Ty::Real);
    });
    return !real && stores <= 1 && loops_within(loop.as<stmt::For>()->body) == 0;
  }

  static std::size_t loops_within(const Block& block) {
    std::size_t count = 0;
    for_each_statement(
        block, [&](const Stmt& statement) { count += statement.as<stmt::For>() != nullptr; });
    return count;
  }

  /// The loop at the bound of its first comparison, and its pieces again at the next.
  /// Where `saving`, a piece of many passes must make fewer calls and divisions than the loop.
  Block split(Stmt statement, std::size_t bounds_left, bool saving) {
    if (bounds_left == 0) return {std::move(statement)};
    // In a row, a coordinate measured from a centre is compared; elsewhere, as in the loops of a
    // window about a site, such a comparison weighs the sites, and a split would take the loops'
    // constant bounds that the row's split relies on. The tests of the sign of each magnitude
    // opened are left unread, and would split the row for nothing.
    auto& loop_opened = *statement.as<stmt::For>();
    if (rows_ && Magnitudes(*this, loop_opened).open(loop_opened.body)) {
      statement = Decide(unit()).decided(std::move(statement));
    }
    Comparisons comparisons = Search(unit(), statement, rows_).take();
    std::optional<std::vector<Comparison>> found = first_setting_apart(comparisons.found, rows_);
    if (!found) return {std::move(statement)};
    const std::vector<Comparison>& at_bound = *found;
    const Comparison& first = at_bound.front();

    const stmt::For& loop = *statement.as<stmt::For>();
    // Each side runs as one loop with the next where its passes take the same arms.
    std::vector<Side> pieces;
    for (std::size_t side = 0; side + 1 < sides.size(); ++side) {
      if (truths(at_bound, sides[side]) != truths(at_bound, sides[side + 1])) {
        pieces.push_back(sides[side]);
      }
    }
    pieces.push_back(Side::Past);

    Block out;
    Bounds bounds(*this, out, loop, first.position, first.bound, constant_ends(loop, first));
    Ex from = loop.lower;
    Block decided;
    std::size_t work = saving ? costly_work(unit(), statement) : 0;
    for (Side side : pieces) {
      Ex to = side == Side::Below ? bounds.at_start()
              : side == Side::At  ? bounds.past_start()
                                  : loop.upper;
      std::optional<std::int64_t> start = known_int(from);
      std::optional<std::int64_t> end = known_int(to);
      bool empty = start && end && *start >= *end;
      if (empty && !saving) {
        from = to;
        continue;
      }
      Stmt piece = Decide(unit(), known(comparisons, at_bound, side), &sums_)
                       .decided(stmt::For{loop.variable, from, to, loop.body});
      from = to;
      // The piece at the bound has one pass where a piece below it runs the passes before.
      bool one_pass = side == Side::At && pieces.front() == Side::Below;
      if (saving && !one_pass && costly_work(unit(), piece) >= work) {
        return {std::move(statement)};
      }
      if (!empty && !piece.as<stmt::For>()->body.empty()) decided.push_back(std::move(piece));
    }
    for (Stmt& piece : decided) {
      for (Stmt& each : split(std::move(piece), bounds_left - 1, false)) {
        out.push_back(std::move(each));
      }
    }
    return out;
  }

  /// The comparisons with the bound of the first of `found` at which the passes below the bound
  /// take other arms than those past it, each with the same position. Where only the pass at the
  /// bound differs, as by `j != i`, the pieces on either side run the same arms, and their trip
  /// counts, which change from site to site, keep the back end from running neighbouring sites of
  /// the loop around them side by side. A row of sites, where `rows` says so, is split only at a
  /// constant bound, so that its pieces keep their trip counts from row to row, and then also
  /// where only the pass at the bound differs, as a source at one column has it.
  std::optional<std::vector<Comparison>> first_setting_apart(const std::vector<Comparison>& found,
                                                             bool rows) const {
    for (const Comparison& first : found) {
      if (rows && !unit().exprs.as<ex::I>(first.bound)) continue;
      std::vector<Comparison> at_bound;
      for (const Comparison& comparison : found) {
        if (comparison.bound == first.bound &&
            comparison.position.offset == first.position.offset) {
          at_bound.push_back(comparison);
        }
      }
      if (truths(at_bound, Side::Below) != truths(at_bound, Side::Past)) return at_bound;
      if (rows && truths(at_bound, Side::Below) != truths(at_bound, Side::At)) return at_bound;
    }
    return std::nullopt;
  }

  static std::vector<bool> truths(const std::vector<Comparison>& comparisons, Side side) {
    std::vector<bool> out;
    for (const Comparison& comparison : comparisons) out.push_back(holds_on(comparison, side));
    return out;
  }

  static bool holds_on(const Comparison& comparison, Side side) {
    return comparison.holds[static_cast<std::size_t>(side)];
  }

  /// The comparisons with the bound, and the registers that name them, as they stand on a side.
  std::vector<Known> known(const Comparisons& comparisons, const std::vector<Comparison>& at_bound,
                           Side side) {
    std::vector<Known> out;
    for (const Comparison& comparison : at_bound) {
      bool truth = holds_on(comparison, side);
      out.emplace_back(comparison.expression, truth);
      for (auto [reg, named] : comparisons.named) {
        if (named == comparison.expression) out.emplace_back(r(reg), truth);
      }
    }
    return out;
  }

  /// The registers that a `Let` of constants alone defines and nothing else writes, each with its
  /// value, as the ends of a row's middle are.
  static std::unordered_map<Reg, std::int64_t> constants_of(Unit& unit) {
    std::unordered_map<Reg, int> writes;
    std::vector<std::pair<Reg, Ex>> lets;
    for_each_statement(unit.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes[reg];
      if (const auto* let = statement.as<stmt::Let>(); let && unit.reg(let->reg).ty == Ty::Int) {
        lets.emplace_back(let->reg, let->value);
      }
    });
    std::unordered_map<Reg, std::int64_t> out;
    for (auto [reg, value] : lets) {
      if (writes[reg] != 1) continue;
      if (std::optional<std::int64_t> constant = constant_value(unit, value))
        out.emplace(reg, *constant);
    }
    return out;
  }

  /// The value of an Int that is a constant, or a register of `constants_`.
  std::optional<std::int64_t> known_int(Ex expression) {
    if (auto read = unit().exprs.as<ex::R>(expression)) {
      auto found = constants_.find(read->reg);
      return found != constants_.end() ? std::optional(found->second) : std::nullopt;
    }
    return constant_value(unit(), expression);
  }

  /// The loop's ends, the comparison's bound and its position's offset, where all are constants.
  std::optional<std::array<std::int64_t, 4>> constant_ends(const stmt::For& loop,
                                                           const Comparison& comparison) {
    std::optional<std::int64_t> lower = known_int(loop.lower);
    std::optional<std::int64_t> upper = known_int(loop.upper);
    std::optional<std::int64_t> bound = known_int(comparison.bound);
    std::optional<std::int64_t> offset =
        comparison.position.offset ? known_int(*comparison.position.offset) : 0;
    if (!lower || !upper || !bound || !offset) return std::nullopt;
    return std::array{*lower, *upper, *bound, *offset};
  }

  using Builder::r;
  using Builder::unit;

  Splits splits_;
  RegSet sums_;
  std::unordered_map<Reg, std::int64_t> constants_;
  bool rows_ = false;  ///< Whether the loop split is a row of sites.
};

}  // namespace

void split_ranges(Unit& unit, Splits splits) { Splitter(unit, splits).split_in(unit.body); }

void split_rows_at_bounds(Unit& unit) { Splitter(unit, Splits::Apart).split_rows_in(unit.body); }

}  // namespace sorvel::kernel::lower
