#include "sorvel/kernel/lower/split_rows.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <ranges>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/row_facts.h"
#include "sorvel/kernel/lower/sample_bounds.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// `least <= value <= greatest`, which an Int of the middle of a row is known to hold. A sample of
/// a field is only taken to lie in its span: until a test of it raises the row's flag where it does
/// not, the span is `assumed`.
struct Span {
  std::int64_t least = 0;
  std::int64_t greatest = 0;
  bool assumed = false;
  /// The port's plane that the sample was read from, whose samples the host tests all at once.
  std::optional<ex::Port> plane{};
};

using Spans = std::unordered_map<Reg, Span>;

/// The offsets of reads from their sites that the middles of rows add to a row's position, each
/// worked out once for the call, before the statement of the unit's body that holds the rows.
struct CallOffsets {
  std::vector<int> writes;                ///< By register: how many statements write it.
  std::unordered_set<Reg> constants;      ///< Written once, by a `Let` of the body before here.
  std::unordered_map<Ex, Reg> registers;  ///< By offset.
  Block lets;                             ///< Of the offsets that are not placed yet.
};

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

 public:
  /// Without `offsets`, the middle works out each position as its read states it.
  Row(Unit& unit, const PortRegisters& ports, const stmt::For& loop, Failures failures,
      CallOffsets* offsets)
      : Row(unit, ports, loop, failures, offsets, body_writes(unit, loop)) {}

  /// The loop as its three parts, or nothing when no check in it can be left out.
  std::optional<Block> split() {
    Forms forms = learned_.unknown_forms();
    walk(loop_.body, forms, false);
    if (learned_.facts().empty()) return std::nullopt;
    Forms middle_forms = learned_.unknown_forms();
    Block middle = walk(loop_.body, middle_forms, true);
    // A failure that stays in the middle could be met before one that was only flagged.
    if (flagged_ && holds<stmt::Check, stmt::Floor, stmt::Alloc>(middle)) {
      may_flag_ = false;
      flagged_ = false;
      samples_.reset();
      bounded_planes_.clear();
      middle_forms = learned_.unknown_forms();
      spans_.clear();
      middle = walk(loop_.body, middle_forms, true);
    }
    std::optional<Block> apart =
        learned_.exclusions().empty() ? std::nullopt : middle_taking({}, false);
    learned_.forget_uses();
    std::vector<Rim> rims = at_rims();
    std::vector<bool> rims_rely = learned_.uses();

    Reg middle_start = build_.reg("row_middle", Ty::Int);
    Reg middle_end = build_.reg("row_tail", Ty::Int);
    auto [parts, outer_hold] = bounds(middle_start, middle_end, [](std::size_t) { return true; });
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
    row_bases_.insert(row_bases_.end(), std::make_move_iterator(row.begin()),
                      std::make_move_iterator(row.end()));
    return std::move(row_bases_);
  }

 private:
  /// The middle of a row, and whether it may run there.
  struct Bounds {
    Block lets;  ///< Of the middle's start and end, from the facts of the row's own axis.
    /// Whether the facts of the outer axes that the middle relies on hold in the row; where they
    /// do not, the row runs checked. So the bounds read nothing of the outer axes that a fact's
    /// own bound does not, and where it reads none, a back end works them out once for the call.
    Ex outer_hold;
  };

  /// Lets `start` and `end` be the middle of the row where the facts that `relied` names hold.
  Bounds bounds(Reg middle_start, Reg middle_end, base::FunctionRef<bool(std::size_t)> relied) {
    Ex upper = loop_.upper;
    Ex start = loop_.lower;
    Ex end = upper;
    Ex outer_hold = build_.boolean(true);
    std::unordered_set<Ex> tested;  ///< The tests that an axis has sites, each once.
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
      if (fact.start) farthest(least_offsets, *fact.start, least, std::less{});
      if (fact.end) farthest(greatest_offsets, *fact.end, greatest, std::greater{});
    }
    for (auto [bound, least] : least_offsets) start = greater(start, minus(bound, least));
    for (auto [bound, greatest] : greatest_offsets) {
      end = lesser(end, plus_one(minus(bound, greatest)));
    }
    start = lesser(start, upper);
    end = lesser(greater(end, start), upper);
    Bounds bounds{.outer_hold = outer_hold};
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
    if (!flagged_) {
      parts.push_back(std::move(middle));
      return;
    }
    Block again;
    Ex unbounded = build_.boolean(false);
    for (const ex::Port& bounded : bounded_planes_) {
      unbounded =
          build_.bin(BOp::Or, unbounded,
                     build_.logical_not(build_.port(bounded.slot, bounded.part, bounded.position)));
    }
    parts.push_back(stmt::Let{*failed_, unbounded});
    if (samples_) parts.push_back(stmt::Let{*samples_, build_.integer(0)});
    for (Reg reg : carried_) {
      Reg saved = build_.reg(unit_.reg(reg).name, unit_.reg(reg).ty);
      parts.push_back(stmt::Let{saved, build_.r(reg)});
      again.push_back(stmt::Assign{reg, build_.r(saved)});
    }
    again.push_back(stmt::For{loop_.variable, build_.r(start), build_.r(end), loop_.body});
    parts.push_back(std::move(middle));
    if (samples_) {
      // (x + sample_bound), as it wraps, lies in [0, 2 · sample_bound) just where x lies in its
      // span, so no sample left its span where none of these has a bit of 2 · sample_bound or
      // above.
      Ex high_bits = build_.bin(BOp::IAnd, build_.r(*samples_), build_.integer(-2 * sample_bound));
      Ex left = build_.bin(BOp::INe, high_bits, build_.integer(0));
      parts.push_back(stmt::Assign{*failed_, build_.bin(BOp::Or, build_.r(*failed_), left)});
    }
    parts.push_back(stmt::If{build_.r(*failed_), std::move(again), {}});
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
      auto [row, runs] = bounds(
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
    spans_.clear();
    Block middle = walk(loop_.body, forms, true);
    learned_.take({}, std::nullopt);
    if (flagged_ && holds<stmt::Check, stmt::Floor, stmt::Alloc>(middle)) return std::nullopt;
    return middle;
  }

  /// A middle for each test of an outer axis's rim, for the rows where it is the first of those
  /// tests that holds, and where no moving coordinate meets its bound. That test is taken as
  /// equal there, and the tests before it as unequal.
  std::vector<Rim> at_rims() {
    std::vector<Rim> rims;
    std::size_t count = learned_.exclusions().size();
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
    Ex site = minus(exclusion.value, exclusion.coordinate.offset);
    return build_.bin(BOp::Or, build_.bin(BOp::ILt, site, build_.r(start)),
                      build_.bin(BOp::IGe, site, build_.r(end)));
  }

  void forget(const Block& block, Forms& forms) {
    for_each_statement(block, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) {
        forms[reg.index] = Form();
        spans_.erase(reg);
      }
    });
  }

  /// The form of a window's variable in its loop's body: its values where the loop's bounds are
  /// constants, and nothing known where they are not.
  Form window_form(const stmt::For& window) {
    std::optional<std::int64_t> lower = build_.folded(window.lower);
    std::optional<std::int64_t> upper = build_.folded(window.upper);
    if (!lower || !upper || *lower >= *upper) return {};
    return Form::across(build_.integer(0), Window{window.variable, *lower, *upper - 1});
  }

  // Spans.

  std::optional<Span> span_of(Ex expression) const {
    ExNode node = unit_.exprs[expression];
    if (const auto* integer = std::get_if<ex::I>(&node)) {
      return Span{integer->value, integer->value};
    }
    if (const auto* read = std::get_if<ex::R>(&node)) {
      auto found = spans_.find(read->reg);
      return found == spans_.end() ? std::nullopt : std::optional(found->second);
    }
    if (const auto* load = std::get_if<ex::Load>(&node);
        load && unit_.ty_of(expression) == Ty::Int) {
      return Span{-sample_bound, sample_bound - 1, true, port_plane(load->plane)};
    }
    if (const auto* sel = std::get_if<ex::Sel>(&node)) {
      std::optional<Span> then = span_of(sel->then);
      std::optional<Span> otherwise = span_of(sel->otherwise);
      if (!then || !otherwise) return std::nullopt;
      return Span{std::min(then->least, otherwise->least),
                  std::max(then->greatest, otherwise->greatest),
                  then->assumed || otherwise->assumed};
    }
    return std::nullopt;
  }

  /// The port's plane that a plane expression names, as the lowering reads it before its loops.
  std::optional<ex::Port> port_plane(Ex plane) const {
    auto read = unit_.exprs.as<ex::R>(plane);
    const ex::Port* part = read ? ports_.part(read->reg) : nullptr;
    if (!part || part->part != PortPart::Plane) return std::nullopt;
    return *part;
  }

  void keep_span(Reg reg, const std::optional<Span>& span) {
    if (span) {
      spans_[reg] = *span;
    } else {
      spans_.erase(reg);
    }
  }

  /// The span of the exact answer of the ring operation, where it cannot leave the carrier.
  std::optional<Span> ring_span(const stmt::Ring& ring) const {
    std::optional<Span> a = span_of(ring.left);
    std::optional<Span> b = span_of(ring.right);
    if (!a || !b) return std::nullopt;
    Span span;
    switch (ring.op) {
      case RingOp::Add:
        if (__builtin_add_overflow(a->least, b->least, &span.least) ||
            __builtin_add_overflow(a->greatest, b->greatest, &span.greatest)) {
          return std::nullopt;
        }
        return span;
      case RingOp::Sub:
        if (__builtin_sub_overflow(a->least, b->greatest, &span.least) ||
            __builtin_sub_overflow(a->greatest, b->least, &span.greatest)) {
          return std::nullopt;
        }
        return span;
      case RingOp::Mul: {
        std::int64_t corners[4];
        if (__builtin_mul_overflow(a->least, b->least, &corners[0]) ||
            __builtin_mul_overflow(a->least, b->greatest, &corners[1]) ||
            __builtin_mul_overflow(a->greatest, b->least, &corners[2]) ||
            __builtin_mul_overflow(a->greatest, b->greatest, &corners[3])) {
          return std::nullopt;
        }
        auto [least, greatest] = std::ranges::minmax(corners);
        return Span{least, greatest};
      }
    }
    std::unreachable();
  }

  /// Gathers the samples that the ring operation reads into the row's test of them, which raises
  /// the flag after the middle where one left its span, and so leaves the row to the checked
  /// middle, which meets any failure that it brings about. The samples are joined bit by bit and
  /// tested once, which is all that the vectorised middle pays for its sums. A sample of a port's
  /// plane costs the middle nothing: the row raises the flag before it where the host found a
  /// sample of that plane outside the span.
  void test_samples(const stmt::Ring& ring, Block& out) {
    for (Ex operand : {ring.left, ring.right}) {
      std::optional<Span> span = span_of(operand);
      if (!span->assumed) continue;
      if (!failed_) failed_ = build_.reg("row_failed", Ty::Bool);
      flagged_ = true;
      auto read = unit_.exprs.as<ex::R>(operand);
      if (span->plane) {
        ex::Port bounded{span->plane->slot, PortPart::Bounded, span->plane->position};
        if (std::ranges::find(bounded_planes_, bounded) == bounded_planes_.end()) {
          bounded_planes_.push_back(bounded);
        }
        if (read) spans_[read->reg].assumed = false;
        continue;
      }
      if (!samples_) samples_ = build_.reg("row_samples", Ty::Int);
      Ex lifted = build_.bin(BOp::IAdd, operand, build_.integer(sample_bound));
      if (ring.guard) lifted = build_.sel(*ring.guard, lifted, build_.integer(0));
      out.push_back(stmt::Assign{*samples_, build_.bin(BOp::IOr, build_.r(*samples_), lifted)});
      // A guarded test holds only where its guard does.
      if (read && !ring.guard) spans_[read->reg].assumed = false;
    }
  }

  /// A failure of these only stops the run: nothing reads or writes memory by what it rules out.
  static bool guards_no_memory(FailCode code) {
    switch (code) {
      case FailCode::ZeroDivisor:
      case FailCode::IntRange:
      case FailCode::Ilog2Domain:
      case FailCode::NegativePower:
      case FailCode::InexactQuotient:
      case FailCode::Refused: return true;
      case FailCode::FieldsDiffer:
      case FailCode::WriteFit:
      case FailCode::NegativeExtent:
      case FailCode::MaxIterReached:
      case FailCode::RangeSubscript:
      case FailCode::MaxIterNegative:
      case FailCode::StopsZip:
      case FailCode::FloorRange:
      case FailCode::ArgEmpty:
      case FailCode::SiteRead:
      case FailCode::SumVariant:
      case FailCode::SiteWrite:
      case FailCode::Absent:
      case FailCode::Singular:
      case FailCode::ClauseBoxes:
      case FailCode::ReduceEmpty:
      case FailCode::StopsOrder:
      case FailCode::TooLarge:
      case FailCode::ChannelsZip:
      case FailCode::UnheldBox: return false;
    }
    // The later rows of the refusal table.
    return to_code(code) > to_code(FailCode::Refused);
  }

  /// Whether the exact answer of the ring operation leaves the carrier, given its wrapped one.
  Ex overflows(const stmt::Ring& ring, Ex wrapped) {
    Ex x = ring.left;
    Ex y = ring.right;
    Ex zero = build_.integer(0);
    auto negative = [&](Ex a, Ex b) {
      return build_.bin(BOp::ILt, build_.bin(BOp::IAnd, a, b), zero);
    };
    switch (ring.op) {
      case RingOp::Add:
        return negative(build_.bin(BOp::IXor, x, wrapped), build_.bin(BOp::IXor, y, wrapped));
      case RingOp::Sub:
        return negative(build_.bin(BOp::IXor, x, y), build_.bin(BOp::IXor, x, wrapped));
      case RingOp::Mul: {
        Ex minus_one = build_.integer(-1);
        Ex least_by_minus_one = build_.bin(BOp::And, build_.bin(BOp::IEq, x, minus_one),
                                           build_.bin(BOp::IEq, y, build_.least_int()));
        Ex divides_back = build_.bin(
            BOp::And,
            build_.bin(BOp::And, build_.bin(BOp::INe, x, zero), build_.bin(BOp::INe, x, minus_one)),
            build_.bin(BOp::INe, build_.bin(BOp::IDiv, wrapped, x), y));
        return build_.bin(BOp::Or, least_by_minus_one, divides_back);
      }
    }
    std::unreachable();
  }

  /// Raises the row's flag where `failure` holds under the guard.
  void flag(Ex failure, const std::optional<Ex>& guard, Block& out) {
    if (auto known = guard ? unit_.exprs.as<ex::B>(*guard) : std::nullopt; known && !known->value) {
      return;
    }
    if (guard) failure = build_.bin(BOp::And, failure, *guard);
    if (!failed_) failed_ = build_.reg("row_failed", Ty::Bool);
    out.push_back(stmt::Assign{*failed_, build_.bin(BOp::Or, build_.r(*failed_), failure)});
    flagged_ = true;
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
          Ex value = from_row_base(learned_.simplified(let->value, forms), forms);
          out.push_back(stmt::Let{let->reg, value});
          keep_span(let->reg, span_of(value));
          // A test that the middle decides is decided wherever it is read there.
          if (unit_.exprs.as<ex::B>(value)) form = Form::of(value);
        }
        forms[let->reg.index] = form;
      } else if (const auto* assign = statement.as<stmt::Assign>()) {
        Form form = learned_.form_of(assign->value, forms);
        Ex value = middle ? learned_.simplified(assign->value, forms) : assign->value;
        if (value == build_.r(assign->reg)) continue;  // A clamp that does nothing here.
        if (middle) {
          out.push_back(stmt::Assign{assign->reg, value});
          keep_span(assign->reg, span_of(value));
        }
        forms[assign->reg.index] = form;
      } else if (const auto* ring = statement.as<stmt::Ring>()) {
        Form form = learned_.ring_form(*ring, forms);
        std::optional<Span> span = middle && may_flag_ ? ring_span(*ring) : std::nullopt;
        bool offset = form.is_coordinate() && learned_.has_fact(form);
        if (middle && (offset || span)) {
          if (!offset) test_samples(*ring, out);
          Ex sum = build_.bin(plain(ring->op), ring->left, ring->right);
          if (ring->declare) {
            out.push_back(stmt::Let{ring->reg, sum});
          } else {
            out.push_back(stmt::Assign{ring->reg, sum});
          }
        } else if (middle && may_flag_) {
          Ex wrapped = build_.bin(plain(ring->op), ring->left, ring->right);
          if (ring->declare) {
            out.push_back(stmt::Let{ring->reg, wrapped});
          } else {
            out.push_back(stmt::Assign{ring->reg, wrapped});
          }
          flag(overflows(*ring, wrapped), learned_.simplified_guard(ring->guard, forms), out);
        } else if (middle) {
          stmt::Ring kept = *ring;
          kept.guard = learned_.simplified_guard(ring->guard, forms);
          out.push_back(std::move(kept));
        }
        forms[ring->reg.index] = form;
        keep_span(ring->reg, span);
      } else if (const auto* check = statement.as<stmt::Check>()) {
        if (!middle) {
          learned_.learn(*check, forms);
          continue;
        }
        Ex condition = learned_.simplified(check->condition, forms);
        if (auto known = unit_.exprs.as<ex::B>(condition); known && known->value) continue;
        if (may_flag_ && guards_no_memory(check->code)) {
          flag(build_.logical_not(condition), learned_.simplified_guard(check->guard, forms), out);
          continue;
        }
        stmt::Check kept = *check;
        kept.condition = condition;
        kept.guard = learned_.simplified_guard(check->guard, forms);
        out.push_back(std::move(kept));
      } else if (const auto* branch = statement.as<stmt::If>()) {
        // What a branch tests holds in it alone.
        Spans before = spans_;
        Forms then_forms = forms;
        Forms otherwise_forms = forms;
        Ex condition = middle ? learned_.simplified(branch->condition, forms) : branch->condition;
        Block then = walk(branch->then, then_forms, middle);
        spans_ = before;
        Block otherwise = walk(branch->otherwise, otherwise_forms, middle);
        spans_ = std::move(before);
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
      } else if (const auto* window = statement.as<stmt::For>()) {
        // Its body runs once for each value of its variable, over what the turns before it left.
        forget(window->body, forms);
        Spans before = spans_;
        Forms inner = forms;
        inner[window->variable.index] = window_form(*window);
        Block body = walk(window->body, inner, middle);
        spans_ = std::move(before);
        forget(window->body, forms);
        if (middle) {
          out.push_back(stmt::For{window->variable, window->lower, window->upper, std::move(body)});
        }
      } else if (const auto* repeat = statement.as<stmt::Loop>()) {
        forget(repeat->body, forms);
        Spans before = spans_;
        Forms inner = forms;
        stmt::Loop kept{walk(repeat->body, inner, middle)};
        spans_ = std::move(before);
        if (middle) out.push_back(std::move(kept));
      } else {
        for (Reg reg : written(statement)) {
          forms[reg.index] = Form();
          spans_.erase(reg);
        }
        if (middle) out.push_back(statement);
      }
    }
    return out;
  }

  /// A position that the middle works out: `row + delta`, plus the loop's variable where it
  /// `moves`. The delta reads only constants and the call's constants.
  struct Position {
    Ex row;
    Ex delta;
    bool moves = false;
  };

  /// A `Let`'s value in the middle, as the row-major position of a read of two axes or more, from
  /// the row's base where `offsets_` asks for that.
  Ex from_row_base(Ex value, const Forms& forms) {
    if (!offsets_) return value;
    std::optional<ex::Bin> sum = unit_.exprs.as<ex::Bin>(value);
    std::optional<ex::Bin> product =
        sum && sum->op == BOp::IAdd ? unit_.exprs.as<ex::Bin>(sum->left) : std::nullopt;
    if (!product || product->op != BOp::IMul) return value;
    std::optional<Position> found = position(value, forms);
    if (!found || !found->moves) return value;
    Ex offset = build_.constant(found->delta) ? found->delta : build_.r(call_offset(found->delta));
    Ex base = folded(BOp::IAdd, build_.r(row_base(found->row)), offset);
    return build_.bin(BOp::IAdd, base, build_.r(loop_.variable));
  }

  /// Sums, differences and products by strides of the loop's variable plus a constant, of values
  /// that do not change along the row, and of constants.
  std::optional<Position> position(Ex expression, const Forms& forms) {
    Ex zero = build_.integer(0);
    Form form = learned_.form_of(expression, forms);
    if (form.moves() && !form.window) return Position{zero, build_.integer(form.offset), true};
    Ex operation = form.kind == Form::Kind::Invariant ? form.invariant : expression;
    if (unit_.exprs.as<ex::I>(operation)) return Position{zero, operation};
    std::optional<ex::Bin> bin = unit_.exprs.as<ex::Bin>(operation);
    if (!bin || (bin->op != BOp::IAdd && bin->op != BOp::ISub && bin->op != BOp::IMul)) {
      if (form.kind == Form::Kind::Invariant) return Position{operation, zero};
      return std::nullopt;
    }
    std::optional<Position> left = position(bin->left, forms);
    std::optional<Position> right = left ? position(bin->right, forms) : std::nullopt;
    if (!right) return std::nullopt;
    if (bin->op == BOp::IMul) {
      std::optional<Ex> by = stride(*right);
      if (left->moves || !by) return std::nullopt;
      return Position{folded(BOp::IMul, left->row, *by), folded(BOp::IMul, left->delta, *by)};
    }
    if (right->moves && (left->moves || bin->op == BOp::ISub)) return std::nullopt;
    return Position{folded(bin->op, left->row, right->row),
                    folded(bin->op, left->delta, right->delta), left->moves || right->moves};
  }

  /// The factor that a position stands for where it holds one value for the call.
  std::optional<Ex> stride(const Position& factor) const {
    if (factor.moves) return std::nullopt;
    if (build_.constant(factor.row) == 0) return factor.delta;
    if (build_.constant(factor.delta) != 0) return std::nullopt;
    std::vector<Reg> read;
    regs_in(unit_.exprs, factor.row, read);
    bool constant =
        std::ranges::all_of(read, [&](Reg reg) { return offsets_->constants.contains(reg); });
    return constant ? std::optional(factor.row) : std::nullopt;
  }

  /// `left op right`, or what it comes to where an operand is 0 or 1, or both are constants.
  Ex folded(BOp op, Ex left, Ex right) {
    std::optional<std::int64_t> first = build_.constant(left);
    std::optional<std::int64_t> second = build_.constant(right);
    if (op == BOp::IMul && (first == 0 || second == 0)) return build_.integer(0);
    if (op == BOp::IMul && first == 1) return right;
    if ((op == BOp::IMul && second == 1) || (op != BOp::IMul && second == 0)) return left;
    if (op == BOp::IAdd && first == 0) return right;
    Ex result = build_.bin(op, left, right);
    std::optional<std::int64_t> value = build_.folded(result);
    return value ? build_.integer(*value) : result;
  }

  /// The register of the row's position where the loop's variable is 0, defined before the row.
  Reg row_base(Ex row) {
    auto [found, added] = row_positions_.try_emplace(row);
    if (added) {
      found->second = build_.reg("row_base", Ty::Int);
      row_bases_.push_back(stmt::Let{found->second, row});
    }
    return found->second;
  }

  /// The register of a read's offset from its site, defined once for the call.
  Reg call_offset(Ex delta) {
    auto [found, added] = offsets_->registers.try_emplace(delta);
    if (added) {
      found->second = build_.reg("read_offset", Ty::Int);
      offsets_->lets.push_back(stmt::Let{found->second, delta});
    }
    return found->second;
  }

  /// The registers that the body writes at any depth, and those of them that it changes but does
  /// not define.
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
    for (Reg reg : writes.written) {
      if (!defined[reg.index]) writes.carried.push_back(reg);
    }
    return writes;
  }

  Row(Unit& unit, const PortRegisters& ports, const stmt::For& loop, Failures failures,
      CallOffsets* offsets, Writes writes)
      : unit_(unit),
        ports_(ports),
        build_(unit),
        loop_(loop),
        learned_(unit, ports, loop, std::move(writes.written)),
        carried_(std::move(writes.carried)),
        may_flag_(failures == Failures::Gathered),
        offsets_(offsets) {}

  const Unit& unit_;
  const PortRegisters& ports_;
  Builder build_;
  const stmt::For& loop_;
  RowFacts learned_;
  std::vector<Reg> carried_;  ///< Changed in the body, but defined before it.
  Spans spans_;               ///< Of the Ints of the middle that the walk has passed.
  bool may_flag_;
  std::optional<Reg> failed_;   ///< Whether a failure was seen in the middle.
  std::optional<Reg> samples_;  ///< The middle's samples, each lifted by `sample_bound`, joined.
  std::vector<ex::Port> bounded_planes_;  ///< Whether each plane that the middle reads is bounded.
  bool flagged_ = false;
  CallOffsets* offsets_;
  std::unordered_map<Ex, Reg> row_positions_;  ///< The registers of `row_bases_`, by value.
  Block row_bases_;                            ///< Defined before the row.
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

/// Splits each row that holds no loop, and each row that walks windows. The edges of the latter
/// hold loops of windows that are not split again: they take few of the sites, and each split
/// would copy the window's body several times over.
void split_in(Unit& unit, const PortRegisters& ports, Failures failures, CallOffsets* offsets,
              Block& block) {
  for (std::size_t at = 0; at < block.size(); ++at) {
    if (to_failure(unit, block[at])) continue;
    const auto* loop = block[at].as<stmt::For>();
    std::optional<Block> parts;
    if (loop && walks_windows(unit, loop->body)) {
      parts = Row(unit, ports, *loop, failures, offsets).split();
    }
    if (!parts) {
      for (Block* inner : blocks(block[at])) split_in(unit, ports, failures, offsets, *inner);
      loop = block[at].as<stmt::For>();
      if (!loop || holds_a_loop(unit, loop->body)) continue;
      parts = Row(unit, ports, *loop, failures, offsets).split();
    }
    if (!parts) continue;
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(at));
    at = insert(block, at, std::move(*parts)) - 1;
  }
}

}  // namespace

void split_rows(Unit& unit, Failures failures, Positions positions) {
  PortRegisters ports(unit);
  if (positions == Positions::AsWritten) {
    split_in(unit, ports, failures, nullptr, unit.body);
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
    split_in(unit, ports, failures, &offsets, single);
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
