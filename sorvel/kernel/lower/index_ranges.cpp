#include "sorvel/kernel/lower/index_ranges.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <ranges>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/hulls.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/row_rings.h"
#include "sorvel/kernel/lower/sum_bounds.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// What a walk of the ranges does.
enum class Narrowing : std::uint8_t {
  Everything,  ///< Puts expressions in cheaper forms, and drops what the ranges prove.
  Nothing,     ///< Only tells which checks the ranges prove.
};

class Ranges : Builder, RangeTable {
 public:
  /// `hulls` are the ranges of the registers that `Hulls` finds; `defined`, where given, takes
  /// the range of each register where it is defined.
  Ranges(Unit& unit, Narrowing narrowing, IntCarrier carrier, Floors floors = Floors::AsDecided,
         std::unordered_map<Reg, Range> hulls = {},
         std::unordered_map<Reg, MaybeRange>* defined = nullptr)
      : Builder(unit),
        narrowing_(narrowing),
        carrier_(carrier),
        floors_(floors),
        hulls_(std::move(hulls)),
        recorded_(defined),
        sums_(unit, *this) {
    std::unordered_map<Reg, int> writes;
    for_each_statement(unit.body, [&](const Stmt& statement) {
      const auto* ring = statement.as<stmt::Ring>();
      bool defines = statement.as<stmt::Let>() || (ring && ring->declare) ||
                     statement.as<stmt::For>() || statement.as<stmt::MapFor>() ||
                     statement.as<stmt::MapBox>();
      if (defines) return;
      for (Reg reg : written(statement)) {
        changed_.insert(reg);
        ++writes[reg];
      }
    });
    std::unordered_map<Reg, int> loop_writes;
    find_carried(unit.body, loop_writes);
    keep_carried(writes, loop_writes);
    // What a fold's `Loop` carries takes the ranges that its passes allow, which are narrower.
    std::erase_if(hulls_, [&](const auto& hull) { return carried_regs_.contains(hull.first); });
    find_local(unit.body, writes);
  }

  void settle_sums(Block& block) { sums_.settle(block); }

  /// `loop_body` where the block is the body of a `Loop`, whose guards hold past them.
  void narrow(Block& block, bool loop_body = false) {
    // The statements that stay are moved up over the proven ones as the walk goes, since a block
    // is as long as the document's longest chain.
    SumBounds::Allocations allocations = sums_.allocations(block);
    Guarded guarded;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < block.size(); ++at) {
      Stmt& statement = block[at];
      bool everything = narrowing_ == Narrowing::Everything;
      if (everything) {
        const auto* change = statement.as<stmt::Assign>();
        std::optional<Ex> written =
            change && local_.contains(change->reg) ? std::optional(change->value) : std::nullopt;
        for (Ex* slot : expression_slots(statement)) *slot = rewritten(*slot);
        if (written) keep_local_change(statement, *written);
        if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare && exact(*ring)) {
          statement = stmt::Let{ring->reg, bin(plain(ring->op), ring->left, ring->right)};
        }
      }
      sums_.take_in(statement);
      if (const auto* alloc = statement.as<stmt::Alloc>()) {
        forget_worked_out();
        sums_.allocated(alloc->reg, allocations, at);
      }
      learn(statement);
      sums_.enter(statement);
      if (auto* versioned = statement.as<stmt::If>(); versioned && bounds(versioned->condition)) {
        narrow_versions(*versioned);
      } else {
        bool loop = statement.as<stmt::Loop>() != nullptr;
        for (Block* inner : blocks(statement)) narrow(*inner, loop);
      }
      sums_.leave();
      if (loop_body) guard_past(statement, guarded);
      if (!everything) {
        tell_proven(statement);
      } else if (proven(statement)) {
        continue;
      }
      if (kept != at) block[kept] = std::move(statement);
      ++kept;
    }
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(kept), block.end());
    unguard(guarded);
  }

  /// The ranges that the guards of a loop's body narrowed, as they were, and the registers.
  struct Guarded {
    std::vector<std::pair<Reg, Range>> before;
    RegSet regs;
  };

  /// Past a guard `if c { Break }` of a loop's body, `c` is false, until a statement changes a
  /// register that it narrowed, as a fold's accumulators are assigned at the end of its pass.
  void guard_past(const Stmt& statement, Guarded& guarded) {
    if (std::optional<Ex> guard = breaking(statement)) {
      std::swap(assumed_, guarded.before);
      std::size_t known = guarded.before.size();
      assume(*guard, false);
      for (std::size_t at = known; at < guarded.before.size(); ++at) {
        guarded.regs.insert(guarded.before[at].first);
      }
      std::swap(assumed_, guarded.before);
      if (guarded.before.size() > known) forget_worked_out();
      return;
    }
    if (guarded.regs.empty()) return;
    bool changes = any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(written(inner),
                                 [&](Reg reg) { return guarded.regs.contains(reg); });
    });
    if (changes) unguard(guarded);
  }

  void unguard(Guarded& guarded) {
    if (guarded.before.empty()) return;
    for (auto [reg, range] : guarded.before | std::views::reverse) {
      registers_.insert_or_assign(reg, range);
    }
    guarded = {};
    forget_worked_out();
  }

  /// Whether a test reads, among the truths that it takes together, whether a port's plane lies in
  /// its recorded span.
  bool bounds(Ex condition) const {
    if (auto port = exprs().as<ex::Port>(condition)) return port->part == PortPart::Bounded;
    auto both = exprs().as<ex::Bin>(condition);
    return both && both->op == BOp::And && (bounds(both->left) || bounds(both->right));
  }

  /// The planes whose samples the test, where it holds, shows to lie in their recorded spans.
  void take_bounds(Ex condition, std::vector<BoundedPlane>& within) const {
    if (auto both = exprs().as<ex::Bin>(condition); both && both->op == BOp::And) {
      take_bounds(both->left, within);
      take_bounds(both->right, within);
      return;
    }
    auto port = exprs().as<ex::Port>(condition);
    if (!port || port->part != PortPart::Bounded) return;
    for (const BoundedPlane& plane : unit().bounded) {
      if (plane.slot == port->slot && plane.leaf == port->position) within.push_back(plane);
    }
  }

  /// A branch on whether planes lie in their spans: its `then` takes their samples to lie there,
  /// and nothing worked out in either arm holds in the other, since the arms share expressions.
  void narrow_versions(stmt::If& versioned) {
    std::size_t before = within_.size();
    take_bounds(versioned.condition, within_);
    forget_worked_out();
    // What the body worked out before the branch from a single value in its span is worked out
    // again from its definitions, as the square of a clock kept below 60 is.
    bool assuming = assuming_;
    assuming_ = assuming_ || std::any_of(within_.begin() + static_cast<std::ptrdiff_t>(before),
                                         within_.end(), [&](const BoundedPlane& plane) {
                                           return !unit().ports[plane.slot.index].is_field();
                                         });
    narrow(versioned.then);
    assuming_ = assuming;
    within_.resize(before);
    forget_worked_out();
    narrow(versioned.otherwise);
    forget_worked_out();
  }

  /// The span of a sample of a port's plane that the branch around it shows, where one does.
  MaybeRange bounded_sample(ex::Load load) {
    if (within_.empty()) return std::nullopt;
    std::optional<ex::Port> plane = exprs().as<ex::Port>(load.plane);
    if (auto read = exprs().as<ex::R>(load.plane)) {
      auto value = values_.find(read->reg);
      if (value != values_.end()) plane = exprs().as<ex::Port>(value->second);
    }
    if (!plane || plane->part != PortPart::Plane) return std::nullopt;
    for (const BoundedPlane& bounded : within_) {
      if (bounded.slot == plane->slot && bounded.leaf == plane->position) {
        return Range{bounded.span.least, bounded.span.greatest};
      }
    }
    return std::nullopt;
  }

  /// The span of a single value's Int leaf that the branch around it shows, where one does.
  MaybeRange bounded_value(ex::Port port) {
    if (port.part != PortPart::Scalar && port.part != PortPart::Comp) return std::nullopt;
    for (const BoundedPlane& bounded : within_) {
      if (bounded.slot == port.slot && bounded.leaf == port.position &&
          !unit().ports[port.slot.index].is_field()) {
        return Range{bounded.span.least, bounded.span.greatest};
      }
    }
    return std::nullopt;
  }

  /// The checks and the checked operations that the ranges prove wherever they stand.
  Unfailing unfailing() const {
    Unfailing proven;
    for (Ex condition : proven_) {
      if (!unproven_.contains(condition)) proven.checks.insert(condition);
    }
    for (Reg reg : exact_rings_) {
      if (!inexact_rings_.contains(reg)) proven.rings.insert(reg);
    }
    return proven;
  }

 private:
  /// A register holds its range from its definition to the end of the block that holds it, where
  /// nothing changes it. Sibling blocks may define it again, and what was worked out from its
  /// earlier range is then forgotten.
  void know(Reg reg, MaybeRange range) {
    if (changed_.contains(reg)) return;
    if (recorded_) {
      auto [at, first] = recorded_->try_emplace(reg, range);
      if (!first) at->second = at->second && range ? joined(at->second, range) : std::nullopt;
    }
    if (!defined_.insert(reg).second) forget_worked_out();
    if (range) {
      registers_.insert_or_assign(reg, *range);
    } else {
      registers_.erase(reg);
    }
  }

  /// Finds the registers that each block that changes them defines first, from a register of
  /// `hulls_`, and changes only at its top level, as the clamps of the position that a fold's
  /// accumulator gives: each statement there leaves its range.
  void find_local(const Block& body, const std::unordered_map<Reg, int>& writes) {
    if (hulls_.empty()) return;
    std::unordered_map<Reg, int> after_definitions;
    RegSet apart;  ///< Those defined from anything else.
    auto from_hull = [&](Ex value) {
      return any_expression(exprs(), value, [&](Ex each) {
        auto read = exprs().as<ex::R>(each);
        return read && hulls_.contains(read->reg);
      });
    };
    auto walk = [&](const Block& block, auto& self) -> void {
      RegSet defined;
      for (const Stmt& statement : block) {
        for (const Block* inner : blocks(statement)) self(*inner, self);
        if (const auto* let = statement.as<stmt::Let>()) {
          defined.insert(let->reg);
          if (!from_hull(let->value)) apart.insert(let->reg);
        }
        if (!statement.as<stmt::Assign>()) continue;
        for (Reg reg : written(statement)) {
          if (defined.contains(reg)) ++after_definitions[reg];
        }
      }
    };
    walk(body, walk);
    for (auto [reg, count] : after_definitions) {
      if (writes.at(reg) == count && !apart.contains(reg) && !carried_regs_.contains(reg) &&
          !hulls_.contains(reg)) {
        local_.insert(reg);
      }
    }
  }

  /// A change of a register of `local_` that the ranges show to leave it as it was goes; any
  /// other stays as written, as the clamp at the rim of a read that two updates make, which the
  /// passes after this one then still see as the same read.
  void keep_local_change(Stmt& statement, Ex written) {
    auto& assign = *statement.as<stmt::Assign>();
    if (assign.value != r(assign.reg)) assign.value = written;
  }

  /// The range of a register of `local_` or `hulls_` from the statement that writes it on.
  void track(Reg reg, MaybeRange range) {
    forget_worked_out();
    defined_.insert(reg);
    if (range) {
      registers_.insert_or_assign(reg, *range);
    } else {
      registers_.erase(reg);
    }
  }

  /// Takes in the ranges of the registers that a statement defines, before its blocks are read.
  void learn(const Stmt& statement) {
    if (const auto* let = statement.as<stmt::Let>(); let && hulls_.contains(let->reg)) {
      if (recorded_) recorded_->insert_or_assign(let->reg, range(let->value));
      track(let->reg, hulls_.at(let->reg));
      return;
    }
    if (const auto* let = statement.as<stmt::Let>(); let && local_.contains(let->reg)) {
      track(let->reg, range(let->value));
      return;
    }
    if (const auto* assign = statement.as<stmt::Assign>(); assign && local_.contains(assign->reg)) {
      track(assign->reg, range(assign->value));
      return;
    }
    if (const auto* let = statement.as<stmt::Let>(); let && carried_regs_.contains(let->reg)) {
      start_carried(let->reg, range(let->value));
      return;
    }
    if (const auto* loop = statement.as<stmt::Loop>()) carry(*loop);
    if (const auto* let = statement.as<stmt::Let>()) {
      auto copied = exprs().as<ex::R>(let->value);
      MaybeRange sum =
          copied && changed_.contains(copied->reg) ? sums_.held(copied->reg) : std::nullopt;
      know(let->reg, sum ? sum : range(let->value));
      know_truth(let->reg, let->value);
      if (!changed_.contains(let->reg)) values_.insert_or_assign(let->reg, let->value);
      if (auto copied = exprs().as<ex::R>(let->value)) {
        if (auto found = multiples_.find(copied->reg); found != multiples_.end()) {
          multiples_.insert_or_assign(let->reg, found->second);
        }
      }
    }
    if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare) {
      MaybeRange left = range(ring->left);
      MaybeRange right = range(ring->right);
      know(ring->reg, left && right ? combined(plain(ring->op), *left, *right) : std::nullopt);
      learn_multiples(*ring);
      if (!changed_.contains(ring->reg)) {
        rings_.insert_or_assign(ring->reg, bin(plain(ring->op), ring->left, ring->right));
      }
    }
    if (const auto* store = statement.as<stmt::Store>()) sums_.stored(*store);
    if (const auto* loop = statement.as<stmt::For>()) know(loop->variable, passes(*loop));
    if (const auto* map = statement.as<stmt::MapFor>()) counted(map->variable, map->count);
    if (const auto* box = statement.as<stmt::MapBox>()) {
      counted(box->site, box->count);
      for (const auto& axis : box->axes) {
        std::optional<std::int64_t> start = folded(axis.range.start);
        std::optional<std::int64_t> extent = folded(axis.range.extent);
        std::optional<std::int64_t> last;
        if (start && extent && *extent > 0) last = base::checked_add(*start, *extent - 1);
        MaybeRange range = last ? MaybeRange(Range{*start, *last}) : std::nullopt;
        know(axis.variable, range);
        know(axis.coordinate, range);
      }
    }
  }

  /// A pass of a loop lies at or above the least that its lower bound may be, and below the
  /// greatest that its upper bound may be.
  MaybeRange passes(const stmt::For& loop) {
    std::optional<std::int64_t> lower = folded(loop.lower);
    std::optional<std::int64_t> upper = folded(loop.upper);
    MaybeRange from = lower ? MaybeRange(Range{*lower, *lower}) : range(loop.lower);
    MaybeRange below = upper ? MaybeRange(Range{*upper, *upper}) : range(loop.upper);
    if (!from || !below) return std::nullopt;
    // A loop that makes no pass gives its variable no value, so any range holds for the ranges
    // that registers take where they are defined; the walk that narrows leaves such a loop be.
    if (below->greatest <= from->least) {
      return recorded_ ? MaybeRange(Range{from->least, from->least}) : std::nullopt;
    }
    return Range{from->least, below->greatest - 1};
  }

  /// Where a fold's loop changes a register at the top of its body, after a definition in the
  /// block that holds the loop, and nothing else changes it, the register holds from pass to pass
  /// what that definition gave, widened at each pass by what the body assigns it. So many widenings
  /// cover every pass that a count of passes allows, and where one changes nothing the ranges hold
  /// for any count.
  void find_carried(const Block& block, std::unordered_map<Reg, int>& loop_writes) {
    RegSet defined;
    for (const Stmt& statement : block) {
      if (const auto* let = statement.as<stmt::Let>()) defined.insert(let->reg);
      for (const Block* inner : blocks(statement)) find_carried(*inner, loop_writes);
      const auto* loop = statement.as<stmt::Loop>();
      if (!loop) continue;
      RegSet redefined;
      for_each_statement(loop->body, [&](const Stmt& inner) {
        if (const auto* let = inner.as<stmt::Let>()) redefined.insert(let->reg);
      });
      for (const Stmt& inner : loop->body) {
        const auto* assign = inner.as<stmt::Assign>();
        if (!assign || !defined.contains(assign->reg) || redefined.contains(assign->reg)) continue;
        ++loop_writes[assign->reg];
        carried_[loop].insert(assign->reg);
      }
    }
  }

  /// Keeps, of the registers that loops change, those that nothing else does.
  void keep_carried(const std::unordered_map<Reg, int>& writes,
                    const std::unordered_map<Reg, int>& loop_writes) {
    for (auto& [loop, regs] : carried_) {
      std::erase_if(regs, [&](Reg reg) { return writes.at(reg) != loop_writes.at(reg); });
      carried_regs_.insert(regs.begin(), regs.end());
    }
  }

  /// The definition of a register that a loop carries, before the loop: its range there.
  void start_carried(Reg reg, MaybeRange range) {
    if (!defined_.insert(reg).second) forget_worked_out();
    registers_.erase(reg);
    if (range) {
      starts_.insert_or_assign(reg, *range);
    } else {
      starts_.erase(reg);
    }
  }

  void carry(const stmt::Loop& loop) {
    for_each_statement(loop.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) registers_.erase(reg);
    });
    std::unordered_map<Reg, Range> held;
    if (auto carried = carried_.find(&loop); carried != carried_.end()) {
      for (Reg reg : carried->second) {
        auto start = starts_.find(reg);
        if (start == starts_.end()) continue;
        held.emplace(reg, start->second);
        starts_.erase(start);
      }
    }
    if (held.empty()) return;
    // Each walk goes over the body once; past so many walks the loop keeps no ranges.
    std::int64_t walks = std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::ssize(loop.body));
    if (std::optional<std::unordered_map<Reg, Range>> ended =
            passes_until_ended(loop, held, walks)) {
      held = std::move(*ended);
    } else {
      widen_until_settled(loop, held, walks);
    }
    forget_worked_out();
    for_each_statement(loop.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) registers_.erase(reg);
    });
    for (auto [reg, range] : held) registers_.insert_or_assign(reg, range);
  }

  /// Widens the ranges that the loop carries in by what each pass assigns them.
  void widen_until_settled(const stmt::Loop& loop, std::unordered_map<Reg, Range>& held,
                           std::int64_t walks) {
    std::optional<std::int64_t> passes = most_passes(loop, held);
    std::int64_t tries = passes ? std::min(*passes, walks) : std::min<std::int64_t>(walks, 16);
    // Where the ranges still grow after the last try, those that grew in it are given up, and
    // the rest are worked out again from their starts without them.
    std::unordered_map<Reg, Range> starts = held;
    for (bool settled = false; !settled && !held.empty();) {
      std::unordered_map<Reg, Range> before = held;
      for (std::int64_t pass = 0; pass < tries && !settled; ++pass) {
        before = held;
        walk_pass(loop.body, held, Carrying::Widened);
        settled = held == before;
      }
      if (settled || (passes && tries == *passes)) break;
      std::erase_if(starts, [&](const auto& start) {
        auto now = held.find(start.first);
        auto then = before.find(start.first);
        return now == held.end() || then == before.end() || now->second != then->second;
      });
      held = starts;
    }
  }

  /// Where the loop's guard breaks it at some pass whatever it carries in from its starts, as a
  /// value at least 0 halved at each pass reaches 0: the hull of what it carries over those
  /// passes, each walked from what the pass before assigned and narrowed by the guard where the
  /// loop goes on. The checks of its body that hold at each of those passes are proven, as that of
  /// a `max_iter` beyond the last. None where the loop may still go on after `walks` passes, or
  /// `most_ended` at most.
  std::optional<std::unordered_map<Reg, Range>> passes_until_ended(
      const stmt::Loop& loop, std::unordered_map<Reg, Range> carried, std::int64_t walks) {
    std::unordered_map<Reg, Range> hull = carried;
    std::unordered_map<const Stmt*, bool> checks;
    for (const Stmt& statement : loop.body) {
      if (const auto* check = statement.as<stmt::Check>(); check && !check->guard) {
        checks.emplace(&statement, true);
      }
    }
    std::optional<std::int64_t> capped = most_passes(loop, carried);
    std::int64_t most = std::min(walks, capped ? std::min(*capped + 1, most_ended) : most_ended);
    RegSet guard_reads = read_by_guards(loop.body);
    for (const Stmt& statement : loop.body) {
      if (const auto* let = statement.as<stmt::Let>()) pass_values_.emplace(let->reg, let->value);
    }
    // Forgets what the body defines once the walk is done.
    struct Forget {
      std::unordered_map<Reg, Ex>& values;
      ~Forget() { values.clear(); }
    } forget{pass_values_};
    for (std::int64_t pass = 0; pass < most; ++pass) {
      std::unordered_map<Reg, Range> before = carried;
      Passed passed = walk_pass(loop.body, carried, Carrying::Exact, &checks);
      if (passed == Passed::Unknown) return std::nullopt;
      std::erase_if(hull, [&](const auto& each) { return !carried.contains(each.first); });
      for (auto& [reg, range] : hull) range = *joined(range, carried.at(reg));
      if (passed == Passed::Broke) {
        for (auto [statement, held] : checks) {
          if (held) ended_checks_.insert(statement);
        }
        return hull;
      }
      if (stands_still(before, carried, guard_reads)) return std::nullopt;
    }
    return std::nullopt;
  }

  /// Whether a pass left what the loop carries as it was, but for counts that its guard does not
  /// read, so that no later pass decides the guard where this one did not.
  static bool stands_still(const std::unordered_map<Reg, Range>& before,
                           const std::unordered_map<Reg, Range>& after, const RegSet& guard_reads) {
    if (before.size() != after.size()) return false;
    return std::ranges::all_of(after, [&](const auto& each) {
      auto [reg, range] = each;
      auto then = before.find(reg);
      if (then == before.end()) return false;
      bool counted = range.least == range.greatest && then->second.least == then->second.greatest;
      return then->second == range || (counted && !guard_reads.contains(reg));
    });
  }

  /// The registers that the guards at the top level of a loop's body read, through what the body
  /// defines.
  RegSet read_by_guards(const Block& body) const {
    std::unordered_map<Reg, Ex> values;
    std::vector<Ex> pending;
    for (const Stmt& statement : body) {
      if (const auto* let = statement.as<stmt::Let>()) values.emplace(let->reg, let->value);
      if (std::optional<Ex> guard = breaking(statement)) pending.push_back(*guard);
    }
    RegSet reads;
    std::unordered_set<Ex> seen;
    while (!pending.empty()) {
      Ex expression = pending.back();
      pending.pop_back();
      if (!seen.insert(expression).second) continue;
      if (auto read = exprs().as<ex::R>(expression)) {
        reads.insert(read->reg);
        if (auto value = values.find(read->reg); value != values.end()) {
          pending.push_back(value->second);
        }
        continue;
      }
      for (Ex operand : operands(exprs()[expression])) pending.push_back(operand);
    }
    return reads;
  }

  /// The passes in which the body may assign what it carries, where an unguarded check before the
  /// first of those assignments stops the loop when a count that starts at 0 and rises by one each
  /// pass reaches a constant, as a fold's `max_iter` does.
  std::optional<std::int64_t> most_passes(const stmt::Loop& loop,
                                          const std::unordered_map<Reg, Range>& held) {
    std::optional<Reg> counted;
    for (const Stmt& statement : loop.body) {
      const auto* assign = statement.as<stmt::Assign>();
      auto step = assign ? exprs().as<ex::Bin>(assign->value) : std::nullopt;
      auto read = step ? exprs().as<ex::R>(step->left) : std::nullopt;
      auto found = assign ? held.find(assign->reg) : held.end();
      if (found != held.end() && found->second == Range{0, 0} && step && step->op == BOp::IAdd &&
          read && read->reg == assign->reg && constant(step->right) == 1) {
        counted = assign->reg;
      }
    }
    for (const Stmt& statement : loop.body) {
      if (const auto* assign = statement.as<stmt::Assign>(); assign && held.contains(assign->reg)) {
        return std::nullopt;
      }
      const auto* check = statement.as<stmt::Check>();
      auto test = check && !check->guard ? exprs().as<ex::Bin>(check->condition) : std::nullopt;
      auto read = test ? exprs().as<ex::R>(test->left) : std::nullopt;
      std::optional<std::int64_t> bound = test ? constant(test->right) : std::nullopt;
      if (counted && read && read->reg == *counted && bound && *bound >= 0 &&
          (test->op == BOp::INe || test->op == BOp::ILt)) {
        return bound;
      }
    }
    return std::nullopt;
  }

  /// How a walk of one pass takes what the body assigns to what the loop carries.
  enum class Carrying : std::uint8_t {
    Widened,  ///< Joined with what it carried in, for any pass.
    Exact,    ///< As assigned, for the pass after this one, where the guard goes on.
  };

  enum class Passed : std::uint8_t {
    On,       ///< The pass may reach its end.
    Broke,    ///< The guard breaks the loop at this pass, whatever it carried in.
    Unknown,  ///< The loop may leave the pass where the walk does not follow what it carries.
  };

  /// One pass of the body over the ranges that it carries in. A register that an inner block
  /// changes is not known past it. An exact pass also reads the guard, `if c { Break }` at the top
  /// level, which the ranges may decide, and takes `c` as false past it; and tells, of `checks`,
  /// whether each still holds.
  Passed walk_pass(const Block& body, std::unordered_map<Reg, Range>& held, Carrying carrying,
                   std::unordered_map<const Stmt*, bool>* checks = nullptr) {
    for (auto [reg, range] : held) registers_.insert_or_assign(reg, range);
    ranges_.clear();
    auto set = [&](Reg reg, MaybeRange range) {
      if (range) {
        registers_.insert_or_assign(reg, *range);
      } else {
        registers_.erase(reg);
      }
    };
    bool exact = carrying == Carrying::Exact;
    Passed passed = Passed::On;
    bool assigned = false;
    for (const Stmt& statement : body) {
      if (const auto* let = statement.as<stmt::Let>()) {
        set(let->reg, range(let->value));
      } else if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare) {
        MaybeRange left = range(ring->left);
        MaybeRange right = range(ring->right);
        set(ring->reg, left && right ? combined(plain(ring->op), *left, *right) : std::nullopt);
      } else if (const auto* assign = statement.as<stmt::Assign>();
                 assign && local_.contains(assign->reg)) {
        set(assign->reg, range(assign->value));
        ranges_.clear();
      } else if (const auto* assign = statement.as<stmt::Assign>();
                 assign && held.contains(assign->reg)) {
        MaybeRange value = range(assign->value);
        MaybeRange widened = exact ? value : joined(held.at(assign->reg), value);
        if (widened) {
          held.insert_or_assign(assign->reg, *widened);
        } else {
          held.erase(assign->reg);
        }
        set(assign->reg, widened);
        ranges_.clear();
        assigned = true;
      } else if (std::optional<Ex> guard = exact ? breaking(statement) : std::nullopt) {
        std::optional<bool> breaks = truth_of(*guard);
        if (breaks == true) {
          passed = Passed::Broke;
          break;
        }
        if (!breaks) assume(*guard, false);
      } else if (const auto* check = statement.as<stmt::Check>(); check && checks) {
        auto found = checks->find(&statement);
        if (found != checks->end()) found->second = found->second && holds(check->condition);
      } else {
        // A loop left in the middle of a pass carries out what the pass assigned so far.
        if (exact && assigned && any_statement(statement, [](const Stmt& inner) {
              return inner.as<stmt::Break>() != nullptr;
            })) {
          passed = Passed::Unknown;
          break;
        }
        for (Reg reg : written(statement)) registers_.erase(reg);
        for (const Block* inner : blocks(statement)) {
          for_each_statement(*inner, [&](const Stmt& nested) {
            for (Reg reg : written(nested)) registers_.erase(reg);
          });
        }
      }
    }
    // What the guard narrowed holds only for the rest of this pass.
    for (auto [reg, range] : assumed_ | std::views::reverse)
      registers_.insert_or_assign(reg, range);
    assumed_.clear();
    return passed;
  }

  /// The condition `c` of a guard `if c { Break }`.
  std::optional<Ex> breaking(const Stmt& statement) const {
    const auto* branch = statement.as<stmt::If>();
    if (!branch || !branch->otherwise.empty() || branch->then.size() != 1 ||
        !branch->then.front().as<stmt::Break>()) {
      return std::nullopt;
    }
    return branch->condition;
  }

  /// The truth of a condition of Ints and truths, where the ranges decide it.
  std::optional<bool> truth_of(Ex condition) {
    if (auto literal = exprs().as<ex::B>(condition)) return literal->value;
    if (auto read = exprs().as<ex::R>(condition)) {
      auto value = pass_values_.find(read->reg);
      return value == pass_values_.end() ? std::nullopt : truth_of(value->second);
    }
    if (auto node = exprs().as<ex::Not>(condition)) {
      std::optional<bool> operand = truth_of(node->operand);
      return operand ? std::optional(!*operand) : std::nullopt;
    }
    auto node = exprs().as<ex::Bin>(condition);
    if (!node) return std::nullopt;
    if (node->op == BOp::And || node->op == BOp::Or) {
      bool absorbing = node->op == BOp::Or;
      std::optional<bool> left = truth_of(node->left);
      std::optional<bool> right = truth_of(node->right);
      if (left == absorbing || right == absorbing) return absorbing;
      return left && right ? std::optional(!absorbing) : std::nullopt;
    }
    return comparison(*node, false);
  }

  void forget_worked_out() {
    // Fresh maps, as clearing one wipes every bucket that it ever grew to, and a long body forgets
    // at each register that it defines again.
    ranges_ = decltype(ranges_)();
    rewrites_ = decltype(rewrites_)();
    multiples_ = decltype(multiples_)();
  }

  /// A checked product by a constant c, other than 0, 1, −1 and the least Int, is a multiple of c
  /// that the carrier holds wherever its check is made: under its own guard.
  void learn_multiples(const stmt::Ring& ring) {
    if (ring.op != RingOp::Mul || changed_.contains(ring.reg)) return;
    std::optional<std::int64_t> factor = constant(ring.left);
    if (!factor) factor = constant(ring.right);
    if (!factor || *factor == 0 || *factor == 1 || *factor == -1 || *factor == INT64_MIN) return;
    std::int64_t size = std::abs(*factor);
    std::int64_t greatest = INT64_MAX - INT64_MAX % size;
    std::int64_t least = INT64_MIN % size == 0 ? INT64_MIN : -greatest;
    multiples_.insert_or_assign(ring.reg, Multiples{{least, greatest}, ring.guard});
  }

  /// The range of an operand of `ring` where the ring's check is made.
  MaybeRange checked_operand(Ex operand, const stmt::Ring& ring) {
    if (auto read = exprs().as<ex::R>(operand)) {
      auto found = multiples_.find(read->reg);
      if (found != multiples_.end() &&
          (!found->second.guard || found->second.guard == ring.guard)) {
        return found->second.range;
      }
    }
    return range(operand);
  }

  /// Whether the exact answer of `ring` always lies within the carrier, so that it needs no check.
  bool exact(const stmt::Ring& ring) {
    MaybeRange left = checked_operand(ring.left, ring);
    MaybeRange right = checked_operand(ring.right, ring);
    return left && right && combined(plain(ring.op), *left, *right);
  }

  void counted(Reg variable, Ex count) {
    std::optional<std::int64_t> sites = folded(count);
    know(variable, sites && *sites > 0 ? MaybeRange(Range{0, *sites - 1}) : std::nullopt);
  }

  /// A truth that a register defined once holds, which each read of it then is.
  void know_truth(Reg reg, Ex value) {
    if (changed_.contains(reg)) return;
    if (auto literal = exprs().as<ex::B>(value)) {
      truths_.insert_or_assign(reg, value);
    } else {
      truths_.erase(reg);
    }
  }

  /// A check that the ranges prove, or whose guard they show false, or a branch with one arm that
  /// they show is never taken.
  bool proven(const Stmt& statement) {
    if (const auto* branch = statement.as<stmt::If>()) {
      auto test = exprs().as<ex::B>(branch->condition);
      bool empty = branch->then.empty() && branch->otherwise.empty();
      return empty || (test && !test->value && branch->otherwise.empty());
    }
    // `flag <- flag or c` where the ranges prove `c` false.
    if (const auto* assign = statement.as<stmt::Assign>()) {
      auto read = exprs().as<ex::R>(assign->value);
      return read && read->reg == assign->reg;
    }
    return proven_check(statement);
  }

  /// Takes a check's condition as proven or not, as the ranges here tell it.
  void tell_proven(const Stmt& statement) {
    if (const auto* ring = statement.as<stmt::Ring>()) {
      (exact(*ring) ? exact_rings_ : inexact_rings_).insert(ring->reg);
      return;
    }
    const auto* check = statement.as<stmt::Check>();
    if (!check) return;
    bool proven = ended_checks_.contains(&statement) || holds(check->condition) ||
                  (check->guard && holds_under(*check->guard, check->condition));
    (proven ? proven_ : unproven_).insert(check->condition);
  }

  /// Whether a condition holds wherever `guard` does, where the guard's tests of registers
  /// narrow their ranges, and the ranges of what is worked out from them with them: a read under
  /// `if j == 0 then … else if j == m - 1 then … else u[j + 1]` lies in the box.
  bool holds_under(Ex guard, Ex condition) {
    std::unordered_map<Ex, MaybeRange> ranges = std::move(ranges_);
    ranges_.clear();
    bool assuming = assuming_;
    assuming_ = true;
    assume(guard, true);
    bool proven = !assumed_.empty() && holds(condition);
    assuming_ = assuming;
    for (auto [reg, range] : assumed_ | std::views::reverse)
      registers_.insert_or_assign(reg, range);
    assumed_.clear();
    ranges_ = std::move(ranges);
    return proven;
  }

  /// Narrows the ranges of the registers that `fact` compares with what it compares them to,
  /// where the fact has the truth `truth`.
  void assume(Ex fact, bool truth) {
    if (auto read = exprs().as<ex::R>(fact)) {
      if (auto found = values_.find(read->reg); found != values_.end()) {
        assume(found->second, truth);
      } else if (auto passing = pass_values_.find(read->reg); passing != pass_values_.end()) {
        assume(passing->second, truth);
      }
      return;
    }
    if (auto node = exprs().as<ex::Not>(fact)) return assume(node->operand, !truth);
    auto node = exprs().as<ex::Bin>(fact);
    if (!node) return;
    if ((node->op == BOp::And && truth) || (node->op == BOp::Or && !truth)) {
      assume(node->left, truth);
      assume(node->right, truth);
      return;
    }
    auto side = exprs().as<ex::R>(node->left);
    MaybeRange other = range(node->right);
    auto known = side ? registers_.find(side->reg) : registers_.end();
    if (known == registers_.end() || !other) return;
    MaybeRange narrowed = known->second;
    if (is_order(node->op)) {
      narrowed = part_where(known->second, truth ? node->op : negated_order(node->op), *other);
    } else if ((node->op == BOp::IEq) == truth && (node->op == BOp::IEq || node->op == BOp::INe)) {
      narrowed = Range{std::max(known->second.least, other->least),
                       std::min(known->second.greatest, other->greatest)};
    } else if ((node->op == BOp::IEq || node->op == BOp::INe) && other->least == other->greatest) {
      narrowed = without_end(known->second, other->least);
    }
    if (!narrowed || narrowed->least > narrowed->greatest) return;
    assumed_.emplace_back(known->first, known->second);
    known->second = *narrowed;
    ranges_.clear();
  }

  bool proven_check(const Stmt& statement) {
    const auto* check = statement.as<stmt::Check>();
    if (!check) return false;
    if (ended_checks_.contains(&statement)) return true;
    auto guard = check->guard ? exprs().as<ex::B>(*check->guard) : std::nullopt;
    return holds(check->condition) || (guard && !guard->value);
  }

  bool holds(Ex condition) {
    if (auto literal = exprs().as<ex::B>(condition)) return literal->value;
    auto node = exprs().as<ex::Bin>(condition);
    if (!node) return false;
    if (node->op == BOp::And) return holds(node->left) && holds(node->right);
    if (node->op == BOp::Or) return holds(node->left) || holds(node->right);
    std::optional<bool> answer = comparison(*node, false);
    return answer && *answer;
  }

  std::optional<bool> comparison(ex::Bin node, bool equal_too) {
    if (info(node.op).operands != Ty::Int || info(node.op).result != Ty::Bool) return std::nullopt;
    MaybeRange left = compared(node.left);
    MaybeRange right = compared(node.right);
    if (!left || !right) return std::nullopt;
    if (std::optional<bool> answer = decided_comparison(node.op, *left, *right, equal_too))
      return answer;
    return by_difference(node);
  }

  /// The range of a side of a comparison. The least or the greatest Int of the carrier lies
  /// beyond every Int of 32 bits, whichever carrier runs it, as a bound that may end at the
  /// greatest Int is tested against it.
  MaybeRange compared(Ex side) {
    auto literal = exprs().as<ex::I>(side);
    if (!literal || !literal->carrier_limit) return range(side);
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int32_t>::min();
    return literal->value > 0 ? Range{most, literal->value} : Range{literal->value, least};
  }

  /// Two sides that add constants to one steady expression differ by the difference of those
  /// constants, as the sites of a block do, where the ranges of both show that neither wraps.
  std::optional<bool> by_difference(ex::Bin node) {
    auto [left_base, left_offset] = offset_form(node.left);
    auto [right_base, right_offset] = offset_form(node.right);
    if (left_base != right_base || !steady(left_base)) return std::nullopt;
    auto left = Range{left_offset, left_offset};
    auto right = Range{right_offset, right_offset};
    return decided_comparison(node.op, left, right, false);
  }

  /// The expression that `expression` adds a constant to, and that constant, through the
  /// registers defined once that it reads.
  std::pair<Ex, std::int64_t> offset_form(Ex expression) {
    std::int64_t offset = 0;
    for (;;) {
      if (auto read = exprs().as<ex::R>(expression)) {
        auto found = values_.find(read->reg);
        if (found == values_.end()) break;
        expression = found->second;
        continue;
      }
      auto node = exprs().as<ex::Bin>(expression);
      if (!node || (node->op != BOp::IAdd && node->op != BOp::ISub)) break;
      auto added = exprs().as<ex::I>(node->right);
      bool constant_first = node->op == BOp::IAdd && !added;
      if (constant_first) added = exprs().as<ex::I>(node->left);
      if (!added || added->carrier_limit) break;
      std::optional<std::int64_t> moved = node->op == BOp::IAdd
                                              ? base::checked_add(offset, added->value)
                                              : base::checked_sub(offset, added->value);
      if (!moved) break;
      offset = *moved;
      expression = constant_first ? node->right : node->left;
    }
    return {expression, offset};
  }

  /// Whether an expression reads no register that changes, so that it has one value wherever
  /// the registers that it reads are in scope.
  bool steady(Ex expression) {
    if (auto read = exprs().as<ex::R>(expression)) return !changed_.contains(read->reg);
    return std::ranges::all_of(operands(exprs()[expression]),
                               [&](Ex operand) { return steady(operand); });
  }

  const Exprs& exprs() const { return unit().exprs; }

  MaybeRange range(Ex expression) override {
    if (unit().ty_of(expression) != Ty::Int) return std::nullopt;
    if (auto found = ranges_.find(expression); found != ranges_.end()) return found->second;
    MaybeRange answer = worked_out(expression);
    ranges_.emplace(expression, answer);
    return answer;
  }

  MaybeRange worked_out(Ex expression) {
    if (auto literal = exprs().as<ex::I>(expression)) {
      if (literal->carrier_limit) return std::nullopt;
      return Range{literal->value, literal->value};
    }
    if (auto read = exprs().as<ex::R>(expression)) {
      // Under an assumption the registers defined once are worked out again from what they
      // read, a few definitions deep, as a read's coordinate is from the site's.
      if (assuming_ && followed_ < most_followed) {
        auto value = values_.find(read->reg);
        auto ring = rings_.find(read->reg);
        std::optional<Ex> definition = value != values_.end() ? std::optional(value->second)
                                       : ring != rings_.end() ? std::optional(ring->second)
                                                              : std::nullopt;
        if (definition) {
          ++followed_;
          MaybeRange answer = range(*definition);
          --followed_;
          return answer;
        }
      }
      auto found = registers_.find(read->reg);
      return found == registers_.end() ? std::nullopt : MaybeRange(found->second);
    }
    if (auto port = exprs().as<ex::Port>(expression)) return bounded_value(*port);
    if (auto load = exprs().as<ex::Load>(expression)) {
      MaybeRange stored = sums_.loaded(*load);
      if (!stored) stored = bounded_sample(*load);
      return stored ? stored : held_by_carrier();
    }
    if (auto node = exprs().as<ex::Sel>(expression)) {
      std::optional<bool> test = tested(node->condition);
      if (test) return range(*test ? node->then : node->otherwise);
      if (MaybeRange rounded_down = floored(*node)) return rounded_down;
      return joined(arm_range(node->then, node->condition, true),
                    arm_range(node->otherwise, node->condition, false));
    }
    auto node = exprs().as<ex::Bin>(expression);
    if (!node) return std::nullopt;
    MaybeRange left = range(node->left);
    MaybeRange right = range(node->right);
    if (node->op == BOp::IRem || node->op == BOp::URem) return remainder(left, right);
    if (!left || !right) return std::nullopt;
    if (node->op == BOp::IDiv || node->op == BOp::UDiv) return truncated_quotient(*left, *right);
    if (node->op == BOp::IShr) return shifted(*left, *right);
    if (node->op == BOp::IAdd || node->op == BOp::ISub || node->op == BOp::IMul) {
      return combined(node->op, *left, *right);
    }
    return std::nullopt;
  }

  /// `x % d < 0 ? x / d - 1 : x / d`, as `div` by a constant d above 0 rounds its quotient down:
  /// the ends of the dividend's range, each rounded down, where the arms taken apart would reach
  /// one below the least.
  MaybeRange floored(ex::Sel node) {
    auto test = exprs().as<ex::Bin>(node.condition);
    auto lowered = exprs().as<ex::Bin>(node.then);
    if (!test || test->op != BOp::ILt || constant(test->right) != 0 || !lowered ||
        lowered->op != BOp::ISub || lowered->left != node.otherwise ||
        constant(lowered->right) != 1) {
      return std::nullopt;
    }
    auto remainder = exprs().as<ex::Bin>(definition(test->left));
    auto quotient = exprs().as<ex::Bin>(definition(node.otherwise));
    if (!remainder || !quotient || remainder->op != BOp::IRem || quotient->op != BOp::IDiv ||
        remainder->left != quotient->left || remainder->right != quotient->right) {
      return std::nullopt;
    }
    MaybeRange dividend = range(quotient->left);
    MaybeRange divisor = range(quotient->right);
    return dividend && divisor ? floored_quotient(*dividend, *divisor) : std::nullopt;
  }

  /// What a register defined once holds, where `expression` reads one; the expression otherwise.
  Ex definition(Ex expression) const {
    auto read = exprs().as<ex::R>(expression);
    auto found = read ? values_.find(read->reg) : values_.end();
    return found == values_.end() ? expression : found->second;
  }

  MaybeRange held_by_carrier() const {
    if (carrier_ == IntCarrier::Unstated) return std::nullopt;
    return Range{std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::max()};
  }

  /// The range of an arm of a selection whose test orders two Ints, where the arm is a side of
  /// the test, or that side plus or less a constant: the other side bounds it where the arm is
  /// taken, as `r < 0 ? r + n : r` keeps a remainder by n within [0, n), and a clamp keeps its
  /// value within its bounds.
  MaybeRange arm_range(Ex arm, Ex condition, bool taken) {
    auto test = exprs().as<ex::Bin>(condition);
    if (!test || !is_order(test->op)) return range(arm);
    BOp op = taken ? test->op : negated_order(test->op);
    const std::tuple<Ex, Ex, BOp> sides[] = {{test->left, test->right, op},
                                             {test->right, test->left, flipped_order(op)}};
    for (auto [side, other, order] : sides) {
      MaybeRange side_range = range(side);
      MaybeRange other_range = range(other);
      if (!side_range || !other_range) continue;
      MaybeRange within = part_where(*side_range, order, *other_range);
      if (!within) continue;
      if (arm == side) return within;
      auto shifted = exprs().as<ex::Bin>(arm);
      if (shifted && (shifted->op == BOp::IAdd || shifted->op == BOp::ISub) &&
          shifted->left == side) {
        MaybeRange by = range(shifted->right);
        return by ? combined(shifted->op, *within, *by) : std::nullopt;
      }
    }
    return range(arm);
  }

  /// The truth of a condition, where it is a literal or a comparison that the ranges decide.
  std::optional<bool> tested(Ex condition) {
    if (auto literal = exprs().as<ex::B>(condition)) return literal->value;
    auto node = exprs().as<ex::Bin>(condition);
    return node ? comparison(*node, false) : std::nullopt;
  }

  Ex rewritten(Ex expression) {
    if (auto found = rewrites_.find(expression); found != rewrites_.end()) return found->second;
    if (floors_ == Floors::Shifted && corrects_shifted_floor(expression)) {
      rewrites_.emplace(expression, expression);
      return expression;
    }
    base::SmallVector<Ex, 3> own = operands(exprs()[expression]);
    base::SmallVector<Ex, 3> changed;
    for (Ex operand : own) changed.push_back(rewritten(operand));
    Ex result = std::ranges::equal(own, changed) ? expression : with_operands(expression, changed);
    result = narrowed(result);
    rewrites_.emplace(expression, result);
    return result;
  }

  /// The expression in a cheaper form that the ranges of its operands allow, or as it is.
  Ex narrowed(Ex expression) {
    if (auto read = exprs().as<ex::R>(expression)) {
      auto found = truths_.find(read->reg);
      return found == truths_.end() ? expression : found->second;
    }
    if (auto node = exprs().as<ex::Bin>(expression)) {
      if (node->op == BOp::IRem) return without_division(expression, *node);
      if (node->op == BOp::IDiv) return unsigned_quotient(expression, *node);
      if (node->op == BOp::And || node->op == BOp::Or) return joined_truth(expression, *node);
      if (exact_wrap_test(expression, *node)) return boolean(false);
      std::optional<bool> answer = comparison(*node, false);
      return answer ? boolean(*answer) : expression;
    }
    if (auto node = exprs().as<ex::Not>(expression)) {
      auto operand = exprs().as<ex::B>(node->operand);
      return operand ? boolean(!operand->value) : expression;
    }
    auto node = exprs().as<ex::Sel>(expression);
    if (!node) return expression;
    if (auto test = exprs().as<ex::B>(node->condition)) {
      return test->value ? node->then : node->otherwise;
    }
    if (auto test = exprs().as<ex::Bin>(node->condition)) {
      bool between_sides = (node->then == test->left && node->otherwise == test->right) ||
                           (node->then == test->right && node->otherwise == test->left);
      if (std::optional<bool> answer = comparison(*test, between_sides)) {
        return *answer ? node->then : node->otherwise;
      }
    }
    return expression;
  }

  /// Whether the expression is `r < 0 ? … : …` of a remainder `r` by a power of two, as `div` and
  /// `mod` correct their answers.
  bool corrects_shifted_floor(Ex expression) const {
    auto choice = exprs().as<ex::Sel>(expression);
    auto test = choice ? exprs().as<ex::Bin>(choice->condition) : std::nullopt;
    if (!test || test->op != BOp::ILt || constant(test->right) != 0) return false;
    auto remainder = exprs().as<ex::Bin>(definition(test->left));
    std::optional<std::int64_t> divisor = remainder ? constant(remainder->right) : std::nullopt;
    return divisor && remainder->op == BOp::IRem && *divisor > 1 &&
           std::has_single_bit(static_cast<std::uint64_t>(*divisor));
  }

  /// Whether `expression` is the test of whether `x + y` or `x − y` wrapped, as the middle of a row
  /// raises its flag by, of operands whose ranges keep the exact answer within the carrier.
  bool exact_wrap_test(Ex expression, ex::Bin node) {
    auto signs = exprs().as<ex::Bin>(node.left);
    auto first = signs ? exprs().as<ex::Bin>(signs->left) : std::nullopt;
    auto second = signs ? exprs().as<ex::Bin>(signs->right) : std::nullopt;
    if (node.op != BOp::ILt || !signs || signs->op != BOp::IAnd || !first || !second ||
        first->op != BOp::IXor || second->op != BOp::IXor) {
      return false;
    }
    const std::tuple<RingOp, Ex, Ex> operations[] = {{RingOp::Add, first->left, second->left},
                                                     {RingOp::Sub, first->left, first->right}};
    for (auto [op, x, y] : operations) {
      if (expression != overflows(*this, op, x, y, bin(plain(op), x, y))) continue;
      MaybeRange left = range(x);
      MaybeRange right = range(y);
      return left && right && combined(plain(op), *left, *right);
    }
    return false;
  }

  /// `a and b` or `a or b` where a side is known: the other side, or the known one where it
  /// decides.
  Ex joined_truth(Ex expression, ex::Bin node) {
    bool absorbing = node.op == BOp::Or;
    for (auto [side, other] :
         {std::pair(node.left, node.right), std::pair(node.right, node.left)}) {
      auto known = exprs().as<ex::B>(side);
      if (known) return known->value == absorbing ? side : other;
    }
    return expression;
  }

  Ex without_division(Ex expression, ex::Bin node) {
    MaybeRange dividend = range(node.left);
    std::optional<std::int64_t> divisor = constant(node.right);
    if (!dividend || !divisor) return expression;
    MaybeRange answer = range(expression);
    Ex turned = expression;
    switch (remainder_turns(*dividend, *divisor)) {
      case Turns::Divided: return unsigned_quotient(expression, node);
      case Turns::None: return node.left;
      case Turns::One: turned = bin(BOp::ISub, node.left, node.right); break;
      case Turns::AtMostOne:
        turned = sel(bin(BOp::IGe, node.left, node.right), bin(BOp::ISub, node.left, node.right),
                     node.left);
        break;
    }
    ranges_.insert_or_assign(turned, answer);
    return turned;
  }

  /// A quotient or a remainder by a constant above 1 of an Int that the ranges show at least 0,
  /// unsigned, for a compiler that then needs no correction of the sign of its quotient by a
  /// constant; one by a power of two it takes as a shift and a mask from the floor as written.
  Ex unsigned_quotient(Ex expression, ex::Bin node) {
    if (floors_ != Floors::Shifted) return expression;
    MaybeRange dividend = range(node.left);
    std::optional<std::int64_t> divisor = constant(node.right);
    if (!dividend || dividend->least < 0 || !divisor || *divisor < 2 ||
        std::has_single_bit(static_cast<std::uint64_t>(*divisor))) {
      return expression;
    }
    MaybeRange answer = range(expression);
    Ex turned = bin(node.op == BOp::IDiv ? BOp::UDiv : BOp::URem, node.left, node.right);
    ranges_.insert_or_assign(turned, answer);
    return turned;
  }

  /// Where a register that a checked product defined lies, and the guard under which it does.
  struct Multiples {
    Range range;
    std::optional<Ex> guard;
  };

  Narrowing narrowing_;
  IntCarrier carrier_;
  Floors floors_;
  bool assuming_ = false;  ///< While a check's guard narrows the ranges.
  /// The planes that the branches around the walk show to lie in their spans.
  std::vector<BoundedPlane> within_;
  /// The ranges that the guard narrowed, as they were, to be put back in turn.
  std::vector<std::pair<Reg, Range>> assumed_;
  static constexpr int most_followed = 8;
  int followed_ = 0;  ///< How many definitions deep the range of a register is worked out.
  std::unordered_set<Ex> proven_;
  std::unordered_set<Ex> unproven_;
  RegSet exact_rings_;
  RegSet inexact_rings_;
  /// What each register that a checked operation declares holds, as the plain operation.
  std::unordered_map<Reg, Ex> rings_;
  RegSet changed_;  ///< The registers that a statement changes after their definition.
  /// The registers that each loop carries from pass to pass, and all of them.
  std::unordered_map<const stmt::Loop*, RegSet> carried_;
  RegSet carried_regs_;
  /// A fold's loop ends within so many passes where the walk of them pass by pass shows it.
  static constexpr std::int64_t most_ended = 1024;
  /// The checks in fold loops that hold at every pass before their guards end them.
  std::unordered_set<const Stmt*> ended_checks_;
  /// What each register that the body of a fold's loop defines holds, while its passes are walked.
  std::unordered_map<Reg, Ex> pass_values_;
  /// The registers that blocks define from a register of `hulls_` and change at their top level.
  RegSet local_;
  /// The registers set only to themselves and to values of known ranges, each with their hull.
  std::unordered_map<Reg, Range> hulls_;
  std::unordered_map<Reg, MaybeRange>* recorded_;
  std::unordered_map<Reg, Range> starts_;  ///< Their ranges where they are defined.
  RegSet defined_;
  std::unordered_map<Reg, Multiples> multiples_;
  std::unordered_map<Reg, Range> registers_;
  std::unordered_map<Reg, Ex> truths_;  ///< The literal that each such register holds.
  std::unordered_map<Reg, Ex> values_;  ///< What each register defined once holds.
  std::unordered_map<Ex, MaybeRange> ranges_;
  std::unordered_map<Ex, Ex> rewrites_;
  SumBounds sums_;
};

/// The hull of the values of each register that `Hulls` finds, where the ranges of a walk that
/// does not change the unit know each of them.
std::unordered_map<Reg, Range> hulls(const Unit& unit, IntCarrier carrier, Floors floors) {
  Hulls found(unit);
  std::unordered_map<Reg, Range> hulls;
  if (found.sources().empty()) return hulls;
  // The walk that tells the ranges where registers are defined puts a copy in its cheaper forms,
  // whose registers hold the values of the unit's own.
  std::unordered_map<Reg, MaybeRange> defined;
  Unit copy = unit;
  Ranges(copy, Narrowing::Everything, carrier, floors, {}, &defined).narrow(copy.body);
  for (const auto& [reg, sources] : found.sources()) {
    MaybeRange hull = sources.constants;
    bool known = true;
    for (Reg source : sources.registers) {
      auto range = defined.find(source);
      known = known && range != defined.end() && range->second;
      if (known) hull = hull ? joined(hull, range->second) : range->second;
    }
    if (known && hull) hulls.emplace(reg, *hull);
  }
  return hulls;
}

}  // namespace

void index_ranges(Unit& unit, IntCarrier carrier, Floors floors) {
  Ranges ranges(unit, Narrowing::Everything, carrier, floors, hulls(unit, carrier, floors));
  ranges.narrow(unit.body);
  ranges.settle_sums(unit.body);
}

Unfailing unfailing(Unit& unit) {
  Ranges ranges(unit, Narrowing::Nothing, IntCarrier::Unstated, Floors::AsDecided,
                hulls(unit, IntCarrier::Unstated, Floors::AsDecided));
  ranges.narrow(unit.body);
  return ranges.unfailing();
}

}  // namespace sorvel::kernel::lower
