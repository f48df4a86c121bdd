#include "sorvel/kernel/lower/split_rows.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <ranges>
#include <unordered_set>
#include <utility>

#include "base/function_ref.h"
#include "platform/os/pool.h"
#include "sorvel/kernel/lower/row_facts.h"
#include "sorvel/kernel/lower/row_positions.h"
#include "sorvel/kernel/lower/row_rings.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The values of a loop's variable in its body, where the loop's bounds are constants and it has
/// passes.
std::optional<Span> loop_span(const Builder& build, const stmt::For& loop) {
  std::optional<std::int64_t> lower = build.folded(loop.lower);
  std::optional<std::int64_t> upper = build.folded(loop.upper);
  if (!lower || !upper || *lower >= *upper) return std::nullopt;
  return Span{*lower, *upper - 1};
}

/// Whether a branch runs only on the way to a failure, where no row is worth splitting.
bool to_failure(const Unit& unit, const Stmt& statement) {
  const auto* branch = statement.as<stmt::If>();
  return branch && branch->otherwise.empty() && ends_in_failure(unit.exprs, branch->then);
}

/// Whether a block holds a loop, but on the way to a failure.
bool holds_a_loop(const Unit& unit, const Block& block) {
  return std::ranges::any_of(block, [&](const Stmt& statement) {
    if (statement.as<stmt::For>()) return true;
    if (to_failure(unit, statement)) return false;
    return std::ranges::any_of(blocks(statement),
                               [&](const Block* inner) { return holds_a_loop(unit, *inner); });
  });
}

/// Whether a block stores at its own level, and not in a loop that it holds, as a row of sites does
/// and the loops of a window about a site do not.
bool stores_outside_loops(const Block& block) {
  return std::ranges::any_of(block, [](const Stmt& statement) {
    if (statement.as<stmt::Store>()) return true;
    if (statement.as<stmt::For>() || statement.as<stmt::Loop>()) return false;
    return std::ranges::any_of(blocks(statement),
                               [](const Block* inner) { return stores_outside_loops(*inner); });
  });
}

/// Whether every loop that a block holds, but on the way to a failure, is a `For`, at any depth.
bool holds_only_counted_loops(const Unit& unit, const Block& block) {
  return std::ranges::all_of(block, [&](const Stmt& statement) {
    if (to_failure(unit, statement)) return true;
    if (!statement.as<stmt::For>() && !statement.as<stmt::If>() && !blocks(statement).empty()) {
      return false;
    }
    return std::ranges::all_of(blocks(statement), [&](const Block* inner) {
      return holds_only_counted_loops(unit, *inner);
    });
  });
}

class Row {
  /// A middle for the rows where a test of an outer axis's rim holds, as `exclusions()[exclusion]`
  /// states it.
  struct Rim {
    std::size_t exclusion;
    Block middle;
  };

  /// The most tests of outer rims that a row makes a middle for, each a copy of the body: as many
  /// as the two rims of a few outer axes need.
  static constexpr std::ptrdiff_t most_rims = 8;

 public:
  /// Without `offsets`, the middle works out each position as its read states it.
  /// `around` holds the spans of the coordinates of the rows that hold this one.
  Row(Unit& unit, const PortRegisters& ports, const PlaneSpans& planes, const stmt::For& loop,
      Failures failures, CallOffsets* offsets, const Spans& around)
      : Row(unit, ports, planes, loop, failures, offsets, around, body_writes(unit, loop)) {}

  /// The loop as its three parts, or nothing when no check in it can be left out.
  std::optional<Block> split() {
    Forms forms = learned_.unknown_forms();
    walk(loop_.body, forms, false);
    if (learned_.facts().empty()) return std::nullopt;
    Forms middle_forms = learned_.unknown_forms();
    Block middle = walk_middle(middle_forms);
    // A failure that stays in the middle could be met before one that was only flagged.
    if (rings_.flagged() && holds<stmt::Check, stmt::Floor, stmt::Alloc>(middle)) {
      rings_.give_up();
      middle_forms = learned_.unknown_forms();
      middle = walk_middle(middle_forms);
    }
    std::optional<Block> apart =
        learned_.exclusions().empty() ? std::nullopt : middle_taking({}, false);
    learned_.forget_uses();
    std::vector<Rim> rims = at_rims();
    std::vector<bool> rims_rely = learned_.uses();

    Reg middle_start = build_.reg("row_middle", Ty::Int);
    Reg middle_end = build_.reg("row_tail", Ty::Int);
    auto [parts, outer_hold, narrow] =
        bounds(middle_start, middle_end, [](std::size_t) { return true; });
    if (narrow && folds_in_parts()) return std::nullopt;
    Block split;
    split.push_back(head(middle_start));
    stmt::For plain{loop_.variable, build_.r(middle_start), build_.r(middle_end),
                    std::move(middle)};
    if (apart) {
      // A row that gets here stands at none of the rims that have a middle of their own.
      std::vector<bool> at_rim(learned_.exclusions().size());
      for (const Rim& rim : rims) at_rim[rim.exclusion] = true;
      Ex clear = build_.boolean(true);
      for (std::size_t index = 0; index < at_rim.size(); ++index) {
        if (at_rim[index]) continue;
        clear =
            build_.bin(BOp::And, clear,
                       fails_throughout(learned_.exclusions()[index], middle_start, middle_end));
      }
      Block then;
      then.push_back(stmt::For{loop_.variable, build_.r(middle_start), build_.r(middle_end),
                               std::move(*apart)});
      Block otherwise;
      otherwise.push_back(std::move(plain));
      flag_around(stmt::If{clear, std::move(then), std::move(otherwise)}, middle_start, middle_end,
                  split);
    } else {
      flag_around(std::move(plain), middle_start, middle_end, split);
    }
    split.push_back(tail(middle_end));
    split_or_checked(outer_hold, std::move(split), parts);
    Block row =
        rims.empty() ? std::move(parts) : at_rims_or(std::move(rims), rims_rely, std::move(parts));
    Block bases = positions_.take_bases();
    std::ranges::move(row, std::back_inserter(bases));
    return bases;
  }

 private:
  /// The middle of a row, and whether it may run there.
  struct Bounds {
    Block lets;  ///< Of the middle's start and end, from the facts of the row's own axis.
    /// Whether the facts of the outer axes that the middle relies on hold in the row; where they
    /// do not, the row runs checked. So the bounds read nothing of the outer axes that a fact's
    /// own bound does not, and where it reads none, a back end works them out once for the call.
    Ex outer_hold;
    /// Whether bounds of constants keep the middle to less than half of a row of constant bounds,
    /// as `KnownMiddle` finds: the head and the tail, checked as before, make most of the row, so
    /// a row that folds stays whole, one loop, which may run in parts.
    bool narrow = false;
  };

  /// Whether the row folds into registers that it carries, and stores nothing, as the loop of a
  /// `reduce` over a flat index does, where several cores may take it in parts once it is whole.
  /// On one core no fold runs in parts, and the row is quicker split.
  bool folds_in_parts() const {
    return !carried_.empty() && !holds<stmt::Store>(loop_.body) && platform::os::usable_cores() > 1;
  }

  /// The middle of a row of constant bounds as far as the coordinates of the facts whose bounds are
  /// constants keep it, whatever a window about the site reaches.
  class KnownMiddle {
   public:
    KnownMiddle(const Builder& build, const stmt::For& loop)
        : first_(build.folded(loop.lower)), past_(build.folded(loop.upper)) {
      if (first_ && past_) {
        start_ = *first_;
        end_ = *past_;
      }
    }

    /// Keeps the middle to where the coordinate of the fact lies within its bounds, where those and
    /// the coordinate's origin are constants.
    void keep(const Builder& build, const Fact& fact, const std::optional<Ex>& origin) {
      std::optional<std::int64_t> at = origin ? build.folded(*origin) : 0;
      if (!at) return;
      if (std::optional<std::int64_t> bound =
              fact.start ? build.folded(*fact.start) : std::nullopt) {
        start_ = std::max(start_, Wide{*bound} - *at);
      }
      if (std::optional<std::int64_t> bound = fact.end ? build.folded(*fact.end) : std::nullopt) {
        end_ = std::min(end_, Wide{*bound} - *at + 1);
      }
    }

    /// Whether that middle holds less than half of the row's passes, as where a flat index walks a
    /// whole plate and reads its rows at the remainder by their length.
    bool narrow() const {
      return first_ && past_ && *first_ < *past_ && 2 * (end_ - start_) < Wide{*past_} - *first_;
    }

   private:
    using Wide = __int128;
    std::optional<std::int64_t> first_;
    std::optional<std::int64_t> past_;
    Wide start_ = 0;
    Wide end_ = 0;
  };

  /// Lets `start` and `end` be the middle of the row where the facts that `relied` names hold.
  Bounds bounds(Reg middle_start, Reg middle_end, base::FunctionRef<bool(std::size_t)> relied) {
    Ex upper = loop_.upper;
    Ex start = loop_.lower;
    Ex end = upper;
    Ex outer_hold = build_.boolean(true);
    std::unordered_set<Ex> tested;  ///< The tests that an axis has sites, each once.
    KnownMiddle known(build_, loop_);
    // Of the reads of the row's own axis that share a bound, the one that reaches farthest past it
    // bounds the middle alone, so that each bound is tested once however many reads share it.
    std::vector<std::pair<Ex, std::int64_t>> least_offsets;     ///< By start.
    std::vector<std::pair<Ex, std::int64_t>> greatest_offsets;  ///< By end.
    auto farthest = [](std::vector<std::pair<Ex, std::int64_t>>& offsets, Ex bound,
                       std::int64_t offset, auto farther) {
      auto found = std::ranges::find(offsets, bound, &std::pair<Ex, std::int64_t>::first);
      if (found == offsets.end()) {
        offsets.emplace_back(bound, offset);
      } else if (farther(offset, found->second)) {
        found->second = offset;
      }
    };
    for (std::size_t index = 0; index < learned_.facts().size(); ++index) {
      const Fact& fact = learned_.facts()[index];
      bool is_outer = !fact.coordinate.moves();
      if (is_outer && !relied(index)) continue;
      // An axis without sites has its first site for its last, and the row then runs checked.
      if (fact.has_sites && tested.insert(*fact.has_sites).second) {
        outer_hold = build_.bin(BOp::And, outer_hold, *fact.has_sites);
      }
      // x + offset in [start, end] for each offset of the window ⇔ x in [start − least offset,
      // end − greatest offset].
      std::int64_t least = fact.coordinate.least_offset();
      std::int64_t greatest = fact.coordinate.greatest_offset();
      if (is_outer) {
        Ex coordinate = fact.coordinate.invariant;
        if (fact.start) {
          Ex above = build_.bin(BOp::IGe, coordinate, minus(*fact.start, least));
          outer_hold = build_.bin(BOp::And, outer_hold, above);
        }
        if (fact.end) {
          Ex below = build_.bin(BOp::ILe, coordinate, minus(*fact.end, greatest));
          outer_hold = build_.bin(BOp::And, outer_hold, below);
        }
        continue;
      }
      const std::optional<Ex>& origin = fact.coordinate.origin;
      if (fact.start) farthest(least_offsets, from_origin(*fact.start, origin), least, std::less{});
      if (fact.end) {
        farthest(greatest_offsets, from_origin(*fact.end, origin), greatest, std::greater{});
      }
      known.keep(build_, fact, origin);
    }
    for (auto [bound, least] : least_offsets) start = greater(start, minus(bound, least));
    for (auto [bound, greatest] : greatest_offsets) {
      end = lesser(end, plus_one(minus(bound, greatest)));
    }
    // A test of the rim that meets the row at its first or its last site leaves that site to the
    // head or the tail, so that the middle apart from the rim may run in every row.
    std::optional<std::int64_t> first = build_.folded(loop_.lower);
    std::optional<std::int64_t> past = build_.folded(upper);
    for (const Exclusion& exclusion : learned_.exclusions()) {
      if (exclusion.coordinate.kind == Form::Kind::Invariant) continue;
      std::optional<std::int64_t> site = build_.folded(from_origin(
          minus(exclusion.value, exclusion.coordinate.offset), exclusion.coordinate.origin));
      if (!site || !first || !past || *past - *first < 3) continue;
      if (*site == *first) start = greater(start, build_.integer(*site + 1));
      if (*site == *past - 1) end = lesser(end, build_.integer(*site));
    }
    start = lesser(start, upper);
    end = lesser(greater(end, start), upper);
    Bounds bounds{.outer_hold = outer_hold, .narrow = known.narrow()};
    bounds.lets.push_back(stmt::Let{middle_start, start});
    bounds.lets.push_back(stmt::Let{middle_end, end});
    return bounds;
  }

  /// Appends to `row` the row split as `split` does it where `holds`, and checked where not.
  void split_or_checked(Ex holds, Block split, Block& row) {
    if (auto known = unit_.exprs.as<ex::B>(holds); known && known->value) {
      std::ranges::move(split, std::back_inserter(row));
      return;
    }
    Block checked;
    checked.push_back(stmt::For{loop_.variable, loop_.lower, loop_.upper, loop_.body});
    row.push_back(stmt::If{holds, std::move(split), std::move(checked)});
  }

  /// Appends the middle `[start, end)` to `parts`. A failure in the middle only raises a flag,
  /// and the middle then runs again checked from the state it began in, which meets the same
  /// failure first.
  void flag_around(Stmt middle, Reg start, Reg end, Block& parts) {
    if (!rings_.flagged()) {
      parts.push_back(std::move(middle));
      return;
    }
    rings_.open(parts);
    Block again;
    for (Reg reg : carried_) {
      Reg saved = build_.reg(unit_.reg(reg).name, unit_.reg(reg).ty);
      parts.push_back(stmt::Let{saved, build_.r(reg)});
      again.push_back(stmt::Assign{reg, build_.r(saved)});
    }
    again.push_back(stmt::For{loop_.variable, build_.r(start), build_.r(end), loop_.body});
    parts.push_back(rings_.where_bounded(std::move(middle)));
    rings_.close(std::move(again), parts);
  }

  /// The row at an outer rim, by the first test of the rims that holds, and `otherwise` where
  /// none does. The tests do not change along the row, so they come before everything else that
  /// the row works out. The middle at a rim relies on the facts of the outer axes that `relied`
  /// names, and not on the others, which fail at the rim, where the test that holds guards their
  /// reads; a row at a rim where those facts fail, or where a moving coordinate meets its bound in
  /// that middle, runs checked.
  Block at_rims_or(std::vector<Rim> rims, const std::vector<bool>& relied, Block otherwise) {
    Block chosen = std::move(otherwise);
    for (Rim& rim : std::views::reverse(rims)) {
      Reg start = build_.reg("rim_middle", Ty::Int);
      Reg end = build_.reg("rim_tail", Ty::Int);
      auto [row, runs, narrow] = bounds(
          start, end, [&](std::size_t fact) { return fact < relied.size() && relied[fact]; });
      for (const Exclusion& exclusion : learned_.exclusions()) {
        if (exclusion.coordinate.kind != Form::Kind::Offset) continue;
        runs = build_.bin(BOp::And, runs, fails_throughout(exclusion, start, end));
      }
      Block split;
      split.push_back(head(start));
      flag_around(stmt::For{loop_.variable, build_.r(start), build_.r(end), std::move(rim.middle)},
                  start, end, split);
      split.push_back(tail(end));
      split_or_checked(runs, std::move(split), row);
      const Exclusion& exclusion = learned_.exclusions()[rim.exclusion];
      Block next;
      next.push_back(stmt::If{build_.bin(BOp::IEq, exclusion.coordinate.invariant, exclusion.value),
                              std::move(row), std::move(chosen)});
      chosen = std::move(next);
    }
    return chosen;
  }

  // Edges. Where the field's box is the loop's own, a row's head is as many sites wide as its
  // reads reach below the site, and its tail as many as they reach above it. A row whose edge is
  // that wide, from a constant bound of the loop, runs it as a loop of constant bounds: the range
  // of its variable then decides the tests of the rim there and the wraps of its remainders, which
  // the last pass (`index_ranges`) folds away, as it leaves the checks that the range proves.

  /// The sites from the loop's lower bound to the middle.
  Stmt head(Reg middle_start) {
    Stmt checked = stmt::For{loop_.variable, loop_.lower, build_.r(middle_start), loop_.body};
    std::optional<std::int64_t> lower = build_.folded(loop_.lower);
    std::optional<std::int64_t> width = reach(-1);
    std::int64_t end;
    if (!lower || !width || __builtin_add_overflow(*lower, *width, &end)) return checked;
    return edge_of_width(middle_start, *lower, end, std::move(checked), end);
  }

  /// The sites from the middle's end to the loop's upper bound.
  Stmt tail(Reg middle_end) {
    Stmt checked = stmt::For{loop_.variable, build_.r(middle_end), loop_.upper, loop_.body};
    std::optional<std::int64_t> upper = build_.folded(loop_.upper);
    std::optional<std::int64_t> width = reach(1);
    std::int64_t start;
    if (!upper || !width || __builtin_sub_overflow(*upper, *width, &start)) return checked;
    return edge_of_width(middle_end, start, *upper, std::move(checked), start);
  }

  /// How far the checked coordinates reach from the site, above it for a `direction` of 1 and
  /// below it for −1, or nothing where none reaches that way.
  std::optional<std::int64_t> reach(std::int64_t direction) const {
    std::int64_t farthest = 0;
    for (const Fact& fact : learned_.facts()) {
      std::int64_t offset =
          direction > 0 ? fact.coordinate.greatest_offset() : fact.coordinate.least_offset();
      std::int64_t distance;
      if (!fact.coordinate.moves() || __builtin_mul_overflow(offset, direction, &distance)) {
        continue;
      }
      farthest = std::max(farthest, distance);
    }
    return farthest > 0 ? std::optional(farthest) : std::nullopt;
  }

  /// The edge `[first, end)` where the middle's bound `bound` is `expected`, and `checked` where
  /// it is not.
  Stmt edge_of_width(Reg bound, std::int64_t first, std::int64_t end, Stmt checked,
                     std::int64_t expected) {
    Block constant;
    constant.push_back(
        stmt::For{loop_.variable, build_.integer(first), build_.integer(end), loop_.body});
    Block otherwise;
    otherwise.push_back(std::move(checked));
    return stmt::If{build_.bin(BOp::IEq, build_.r(bound), build_.integer(expected)),
                    std::move(constant), std::move(otherwise)};
  }

  // Bounds, which saturate where the exact answer leaves the carrier.

  Ex greater(Ex a, Ex b) { return build_.sel(build_.bin(BOp::IGt, a, b), a, b); }
  Ex lesser(Ex a, Ex b) { return build_.sel(build_.bin(BOp::ILt, a, b), a, b); }

  Ex minus(Ex x, std::int64_t offset) {
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t greatest = std::numeric_limits<std::int64_t>::max();
    if (offset == 0) return x;
    Ex exact = offset > 0 ? build_.bin(BOp::ISub, x, build_.integer(offset))
                          : build_.bin(BOp::IAdd, x, build_.integer(-offset));
    if (offset > 0) {
      return build_.sel(build_.bin(BOp::ILt, x, build_.integer(least + offset)), build_.least_int(),
                        exact);
    }
    return build_.sel(build_.bin(BOp::IGt, x, build_.integer(greatest + offset)),
                      build_.greatest_int(), exact);
  }

  /// The value of the loop's variable where a coordinate with this `origin` is `x`.
  Ex from_origin(Ex x, const std::optional<Ex>& origin) {
    if (!origin) return x;
    if (x == *origin) return build_.integer(0);
    // A box's last site, as its start plus one less than its extent, which no Int range leaves.
    if (auto sum = unit_.exprs.as<ex::Bin>(x);
        sum && sum->op == BOp::IAdd && sum->left == *origin) {
      return sum->right;
    }
    Ex zero = build_.integer(0);
    Ex below =
        build_.bin(BOp::And, build_.bin(BOp::IGt, *origin, zero),
                   build_.bin(BOp::ILt, x, build_.bin(BOp::IAdd, build_.least_int(), *origin)));
    Ex above =
        build_.bin(BOp::And, build_.bin(BOp::ILt, *origin, zero),
                   build_.bin(BOp::IGt, x, build_.bin(BOp::IAdd, build_.greatest_int(), *origin)));
    return build_.sel(below, build_.least_int(),
                      build_.sel(above, build_.greatest_int(), build_.bin(BOp::ISub, x, *origin)));
  }

  Ex plus_one(Ex x) {
    Ex is_greatest = build_.bin(BOp::IEq, x, build_.greatest_int());
    return build_.sel(is_greatest, x, build_.bin(BOp::IAdd, x, build_.integer(1)));
  }

  /// The middle that takes each comparison of `exclusions` as `taken` says, and those past its end
  /// as `rest` does; or nothing where that middle would keep a failure that the plain one flags.
  std::optional<Block> middle_taking(std::vector<std::optional<bool>> taken,
                                     std::optional<bool> rest) {
    learned_.take(std::move(taken), rest);
    Forms forms = learned_.unknown_forms();
    rings_.forget_spans();
    Block middle = walk_middle(forms);
    learned_.take({}, std::nullopt);
    if (rings_.flagged() && holds<stmt::Check, stmt::Floor, stmt::Alloc>(middle)) {
      return std::nullopt;
    }
    return middle;
  }

  /// A middle for each test of an outer axis's rim, for the rows where it is the first of those
  /// tests that holds, and where no moving coordinate meets its bound. That test is taken as
  /// equal there, and the tests before it as unequal. Each is a copy of the whole middle, so a row
  /// with more than `most_rims` such tests, as a window unrolled over an outer axis's values makes
  /// one for each value, takes none: its rows at those values run the middle that tests them.
  std::vector<Rim> at_rims() {
    std::vector<Rim> rims;
    std::size_t count = learned_.exclusions().size();
    if (std::ranges::count(learned_.exclusions(), Form::Kind::Invariant,
                           [](const Exclusion& exclusion) { return exclusion.coordinate.kind; }) >
        most_rims) {
      return rims;
    }
    std::vector<std::optional<bool>> taken(count);
    for (std::size_t index = 0; index < count; ++index) {
      if (learned_.exclusions()[index].coordinate.kind == Form::Kind::Offset) taken[index] = false;
    }
    for (std::size_t index = 0; index < count; ++index) {
      if (learned_.exclusions()[index].coordinate.kind != Form::Kind::Invariant) continue;
      taken[index] = true;
      if (std::optional<Block> middle = middle_taking(taken, std::nullopt)) {
        rims.push_back({index, std::move(*middle)});
      }
      taken[index] = false;
    }
    return rims;
  }

  /// Whether the comparison fails all through the middle `[start, end)` of this row.
  Ex fails_throughout(const Exclusion& exclusion, Reg start, Reg end) {
    if (exclusion.coordinate.kind == Form::Kind::Invariant) {
      return build_.bin(BOp::INe, exclusion.coordinate.invariant, exclusion.value);
    }
    Ex site = from_origin(minus(exclusion.value, exclusion.coordinate.offset),
                          exclusion.coordinate.origin);
    return build_.bin(BOp::Or, build_.bin(BOp::ILt, site, build_.r(start)),
                      build_.bin(BOp::IGe, site, build_.r(end)));
  }

  void forget(const Block& block, Forms& forms) {
    for_each_statement(block, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) {
        forms[reg.index] = Form();
        rings_.forget_span(reg);
      }
    });
  }

  /// The middle of the row. Whatever part of the row it takes, it lies within the row's own
  /// bounds, so where those are constants the row's variable keeps to their span there, as the
  /// coordinates of the rows around it keep to theirs; and so does Int arithmetic of the site's
  /// coordinates, such as a squared distance from a centre.
  Block walk_middle(Forms& forms) {
    for (const auto& [reg, span] : around_) rings_.keep_span(reg, span);
    rings_.keep_span(loop_.variable, loop_span(build_, loop_));
    return walk(loop_.body, forms, true);
  }

  /// The form of a window's variable in its loop's body: its values where they are known, and
  /// nothing known where they are not.
  Form window_form(const stmt::For& window) {
    std::optional<Span> span = loop_span(build_, window);
    if (!span) return {};
    return Form::across(build_.integer(0), Window{window.variable, span->least, span->greatest});
  }

  /// Follows the forms through a block. It learns the facts, or, for the middle, gives the block
  /// that takes them as given.
  Block walk(const Block& block, Forms& forms, bool middle) {
    Block out;
    if (middle) out.reserve(block.size());
    for (const Stmt& statement : block) {
      if (const auto* let = statement.as<stmt::Let>()) {
        Form form = learned_.form_of(let->value, forms);
        if (middle) {
          Ex value = rings_.decided(
              positions_.from_row_base(learned_.simplified(let->value, forms), forms));
          out.push_back(stmt::Let{let->reg, value});
          rings_.keep_span(let->reg, rings_.span_of(value));
          // A test that the middle decides is decided wherever it is read there.
          if (unit_.exprs.as<ex::B>(value)) form = Form::of(value);
        }
        forms[let->reg.index] = form;
      } else if (const auto* assign = statement.as<stmt::Assign>()) {
        Form form = learned_.form_of(assign->value, forms);
        Ex value =
            middle ? rings_.decided(learned_.simplified(assign->value, forms)) : assign->value;
        if (value == build_.r(assign->reg)) continue;  // A clamp that does nothing here.
        if (middle) {
          out.push_back(stmt::Assign{assign->reg, value});
          rings_.keep_span(assign->reg, rings_.span_of(value));
        }
        forms[assign->reg.index] = form;
      } else if (const auto* ring = statement.as<stmt::Ring>()) {
        Form form = learned_.ring_form(*ring, forms);
        std::optional<Span> span =
            middle && rings_.may_flag() ? rings_.ring_span(*ring) : std::nullopt;
        bool offset = form.is_coordinate() && learned_.has_fact(form);
        if (middle && (offset || span)) {
          if (!offset) rings_.test_samples(*ring, out);
          Ex sum = build_.bin(plain(ring->op), ring->left, ring->right);
          if (ring->declare) {
            out.push_back(stmt::Let{ring->reg, sum});
          } else {
            out.push_back(stmt::Assign{ring->reg, sum});
          }
        } else if (middle && rings_.may_flag()) {
          Ex wrapped = build_.bin(plain(ring->op), ring->left, ring->right);
          if (ring->declare) {
            out.push_back(stmt::Let{ring->reg, wrapped});
          } else {
            out.push_back(stmt::Assign{ring->reg, wrapped});
          }
          rings_.flag(rings_.overflows(*ring, wrapped),
                      learned_.simplified_guard(ring->guard, forms), out);
        } else if (middle) {
          stmt::Ring kept = *ring;
          kept.guard = learned_.simplified_guard(ring->guard, forms);
          out.push_back(std::move(kept));
        }
        forms[ring->reg.index] = form;
        rings_.keep_span(ring->reg, span);
      } else if (const auto* check = statement.as<stmt::Check>()) {
        if (!middle) {
          learned_.learn(*check, forms);
          continue;
        }
        Ex simplified = learned_.simplified(check->condition, forms);
        Ex condition = rings_.decided(simplified);
        if (auto known = unit_.exprs.as<ex::B>(condition); known && known->value) continue;
        // Whether the check may be flagged is a matter of what it tests, however much of it the
        // spans decide.
        if (rings_.flags(*check, simplified)) {
          rings_.flag(build_.logical_not(condition), learned_.simplified_guard(check->guard, forms),
                      out);
          continue;
        }
        stmt::Check kept = *check;
        kept.condition = condition;
        kept.guard = learned_.simplified_guard(check->guard, forms);
        out.push_back(std::move(kept));
      } else if (const auto* branch = statement.as<stmt::If>()) {
        // What a branch tests holds in it alone.
        Spans before = rings_.spans();
        Forms then_forms = forms;
        Forms otherwise_forms = forms;
        Ex condition = middle ? learned_.simplified(branch->condition, forms) : branch->condition;
        bool failing = std::exchange(failing_, failing_ || to_failure(unit_, statement));
        Block then = walk(branch->then, then_forms, middle);
        failing_ = failing;
        rings_.take_back(before);
        Block otherwise = walk(branch->otherwise, otherwise_forms, middle);
        rings_.take_back(std::move(before));
        forget(branch->then, forms);
        forget(branch->otherwise, forms);
        if (!middle) continue;
        if (auto known = unit_.exprs.as<ex::B>(condition)) {
          // A branch that the middle decides leaves only the arm that it takes.
          Block& taken = known->value ? then : otherwise;
          out.insert(out.end(), std::make_move_iterator(taken.begin()),
                     std::make_move_iterator(taken.end()));
        } else {
          out.push_back(stmt::If{condition, std::move(then), std::move(otherwise)});
        }
      } else if (const auto* window = failing_ ? nullptr : statement.as<stmt::For>()) {
        // Its body runs once for each value of its variable, over what the turns before it left.
        // A loop on the way to a failure, as the search for an earlier site's failure, is no
        // window about the site: it is kept as written, and what it reads is no fact of the row.
        forget(window->body, forms);
        Spans before = rings_.spans();
        Forms inner = forms;
        inner[window->variable.index] = window_form(*window);
        // So the middle finds the arithmetic of the offsets exact, as a weight worked out
        // from them, rather than raise the flag where it might overflow.
        rings_.keep_span(window->variable, loop_span(build_, *window));
        Block body = walk(window->body, inner, middle);
        rings_.take_back(std::move(before));
        forget(window->body, forms);
        if (middle) {
          out.push_back(stmt::For{window->variable, window->lower, window->upper, std::move(body)});
        }
      } else if (const auto* repeat = statement.as<stmt::Loop>()) {
        forget(repeat->body, forms);
        Spans before = rings_.spans();
        Forms inner = forms;
        stmt::Loop kept{walk(repeat->body, inner, middle)};
        rings_.take_back(std::move(before));
        if (middle) out.push_back(std::move(kept));
      } else {
        for (Reg reg : written(statement)) {
          forms[reg.index] = Form();
          rings_.forget_span(reg);
        }
        if (middle) out.push_back(statement);
      }
    }
    return out;
  }

  /// The registers that the body writes at any depth, and those of them that it carries from one
  /// pass to the next: it changes them but does not define them, nor sets them afresh before
  /// anything reads them, as it does the position of the site that it stores.
  struct Writes {
    std::unordered_set<Reg> written;
    std::vector<Reg> carried;
  };

  static Writes body_writes(const Unit& unit, const stmt::For& loop) {
    Writes writes;
    std::vector<bool> defined(unit.registers.size());  // By register.
    for_each_statement(loop.body, [&](const Stmt& statement) {
      const auto* ring = statement.as<stmt::Ring>();
      bool changes = statement.as<stmt::Assign>() || (ring && !ring->declare);
      for (Reg reg : written(statement)) {
        writes.written.insert(reg);
        if (!changes) defined[reg.index] = true;
      }
    });
    for (Reg reg : set_afresh(unit, loop)) defined[reg.index] = true;
    for (Reg reg : writes.written) {
      if (!defined[reg.index]) writes.carried.push_back(reg);
    }
    return writes;
  }

  Row(Unit& unit, const PortRegisters& ports, const PlaneSpans& planes, const stmt::For& loop,
      Failures failures, CallOffsets* offsets, const Spans& around, Writes writes)
      : unit_(unit),
        build_(unit),
        loop_(loop),
        around_(around),
        learned_(unit, ports, loop, std::move(writes.written)),
        carried_(std::move(writes.carried)),
        rings_(unit, ports, planes, failures == Failures::Gathered),
        positions_(unit, learned_, loop.variable, offsets) {}

  const Unit& unit_;
  Builder build_;
  const stmt::For& loop_;
  const Spans& around_;
  RowFacts learned_;
  std::vector<Reg> carried_;  ///< From pass to pass: changed in the body, but defined before it.
  RowRings rings_;
  RowPositions positions_;
  bool failing_ = false;  ///< Whether the walk is in a branch on the way to a failure.
};

/// Inserts the block's statements at `at`, and returns the position after them.
std::size_t insert(Block& block, std::size_t at, Block inserted) {
  std::size_t count = inserted.size();
  block.insert(block.begin() + static_cast<std::ptrdiff_t>(at),
               std::make_move_iterator(inserted.begin()), std::make_move_iterator(inserted.end()));
  return at + count;
}

/// Whether a loop's body is a row of sites that walks a window about each of them in loops of its
/// own: it stores at its own level, and every loop that it holds is counted.
bool walks_windows(const Unit& unit, const Block& body) {
  return holds_a_loop(unit, body) && holds_only_counted_loops(unit, body) &&
         stores_outside_loops(body);
}

/// The registers that an `Assign` sets anywhere in the unit.
std::unordered_set<Reg> assigned_registers(const Unit& unit) {
  std::unordered_set<Reg> assigned;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* assign = statement.as<stmt::Assign>()) assigned.insert(assign->reg);
  });
  return assigned;
}

/// What the rows of a block know of the coordinates of the loops around them: the spans of the
/// variables of those loops whose bounds are constants, and of each copy of one of them into a
/// register that no `Assign` sets.
struct Around {
  const std::unordered_set<Reg>& assigned;
  Spans spans;

  /// What the body of `loop` knows, where it stands in a block that knows this.
  Around inside(const Builder& build, const stmt::For& loop) const {
    Around inner{assigned, spans};
    std::optional<Span> span = loop_span(build, loop);
    if (span && !assigned.contains(loop.variable)) inner.spans[loop.variable] = *span;
    return inner;
  }

  /// Learns a copy of a coordinate that the statement makes.
  void learn(const Unit& unit, const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    auto copied = let ? unit.exprs.as<ex::R>(let->value) : std::nullopt;
    if (!copied || assigned.contains(let->reg)) return;
    if (auto found = spans.find(copied->reg); found != spans.end()) {
      spans[let->reg] = found->second;
    }
  }
};

/// Splits each row that holds no loop, and each row that walks windows. The edges of the latter
/// hold loops of windows that are not split again: they take few of the sites, and each split
/// would copy the window's body several times over.
void split_in(Unit& unit, const PortRegisters& ports, const PlaneSpans& planes, Failures failures,
              CallOffsets* offsets, Around around, Block& block) {
  Builder build(unit);
  for (std::size_t at = 0; at < block.size(); ++at) {
    if (to_failure(unit, block[at])) continue;
    const auto* loop = block[at].as<stmt::For>();
    std::optional<Block> parts;
    if (loop && walks_windows(unit, loop->body)) {
      parts = Row(unit, ports, planes, *loop, failures, offsets, around.spans).split();
    }
    if (!parts) {
      Around inner = loop ? around.inside(build, *loop) : around;
      for (Block* inner_block : blocks(block[at]))
        split_in(unit, ports, planes, failures, offsets, inner, *inner_block);
      around.learn(unit, block[at]);
      loop = block[at].as<stmt::For>();
      if (!loop || holds_a_loop(unit, loop->body)) continue;
      parts = Row(unit, ports, planes, *loop, failures, offsets, around.spans).split();
    }
    if (!parts) continue;
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(at));
    at = insert(block, at, std::move(*parts)) - 1;
  }
}

}  // namespace

void split_rows(Unit& unit, Failures failures, Positions positions) {
  PortRegisters ports(unit);
  PlaneSpans planes(unit);
  std::unordered_set<Reg> assigned = assigned_registers(unit);
  if (positions == Positions::AsWritten) {
    split_in(unit, ports, planes, failures, nullptr, Around{assigned, {}}, unit.body);
    return;
  }
  CallOffsets offsets{.writes = std::vector<int>(unit.registers.size())};
  for_each_statement(unit.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++offsets.writes[reg.index];
  });
  Block body;
  body.reserve(unit.body.size());
  for (Stmt& statement : unit.body) {
    Block single;
    single.push_back(std::move(statement));
    split_in(unit, ports, planes, failures, &offsets, Around{assigned, {}}, single);
    // A register that the split made is not counted, and is not taken as a constant.
    if (const auto* let = single.front().as<stmt::Let>();
        let && let->reg.index < offsets.writes.size() && offsets.writes[let->reg.index] == 1) {
      offsets.constants.insert(let->reg);
    }
    insert(body, body.size(), std::exchange(offsets.lets, {}));
    insert(body, body.size(), std::move(single));
  }
  unit.body = std::move(body);
}

}  // namespace sorvel::kernel::lower
