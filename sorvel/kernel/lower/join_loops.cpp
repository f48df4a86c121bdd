#include "sorvel/kernel/lower/join_loops.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/checked.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/make_serial.h"
#include "sorvel/kernel/lower/met_failures.h"
#include "sorvel/kernel/lower/repeated_values.h"
#include "sorvel/kernel/lower/site_loops.h"
#include "sorvel/kernel/lower/unroll.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

class Joining : SiteLoops {
  /// The most statements that the walks before a joined loop's checks may copy. Each check walks
  /// every check of the loops joined before, so a batch of loops of many checks each, as folds
  /// of constant bounds unrolled into a check for each pass make, would grow as the square of
  /// the checks; such loops stay apart.
  static constexpr std::size_t most_walked = 4096;

 public:
  Joining(Unit& unit, Places places) : SiteLoops(unit), places_(places) {}

  void join_in(Block& block) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) join_in(*inner);
    }
    for (std::size_t at = 0; at < block.size(); ++at) {
      join_reductions_at(block, at);
      while (join_at(block, at)) {
      }
    }
  }

 private:
  /// What a loop's site registers are to be read as in the loop that it joins, or none where the
  /// two do not walk the same sites.
  std::optional<std::unordered_map<Ex, Ex>> same_sites(const Stmt& first, const Stmt& second) {
    if (const auto* into = first.as<stmt::MapFor>()) {
      const auto* from = second.as<stmt::MapFor>();
      if (!from || resolved(from->count) != resolved(into->count)) return std::nullopt;
      return std::unordered_map<Ex, Ex>{{r(from->variable), r(into->variable)}};
    }
    const auto* into = first.as<stmt::MapBox>();
    const auto* from = second.as<stmt::MapBox>();
    if (!into || !from || into->axes.size() != from->axes.size()) return std::nullopt;
    std::unordered_map<Ex, Ex> replace{{r(from->site), r(into->site)}};
    for (std::size_t axis = 0; axis < into->axes.size(); ++axis) {
      const Axis& kept = into->axes[axis].range;
      const Axis& taken = from->axes[axis].range;
      if (resolved(kept.start) != resolved(taken.start) ||
          resolved(kept.extent) != resolved(taken.extent)) {
        return std::nullopt;
      }
      replace.emplace(r(from->axes[axis].variable), r(into->axes[axis].variable));
      replace.emplace(r(from->axes[axis].coordinate), r(into->axes[axis].coordinate));
    }
    return replace;
  }

  /// The registers that the body of a loop defines or changes.
  static RegSet defined_inside(const Stmt& loop) {
    RegSet found;
    for (const Stmt& statement : *blocks(loop).front()) found.merge(defined(statement));
    return found;
  }

  /// Whether either loop reads or writes a register that the other's body writes.
  bool share_registers(const Stmt& first, const Stmt& second) const {
    return meet(defined_inside(first), registers(second)) ||
           meet(defined_inside(second), registers(first));
  }

  /// Whether the body of a site loop walks a loop of its own. Two such loops join only where their
  /// inner loops become one: the compiler runs neighbouring sites of a loop side by side through
  /// its inner loop, which it does not where a site walks two inner loops one after the other.
  static bool walks_inner_loop(const Stmt& loop) {
    return holds<stmt::For, stmt::Loop, stmt::MapReduce>(*blocks(loop).front());
  }

  /// The place of the one loop that stands in a site loop's body itself, if there is one.
  static std::optional<std::size_t> inner_loop(const Block& body) {
    auto is_loop = [](const Stmt& statement) { return statement.as<stmt::For>() != nullptr; };
    auto found = std::ranges::find_if(body, is_loop);
    if (found == body.end() || std::ranges::count_if(body, is_loop) != 1) return std::nullopt;
    return static_cast<std::size_t>(found - body.begin());
  }

  /// Whether the inner loops of two site loops, the second's read at the first's sites through
  /// `replace`, can run as one: each is the one loop of its body, they walk the same range, and
  /// nothing that either loop or the first's work after its loop does can fail, so that the
  /// second's work before its loop may run before them.
  bool inner_loops_fuse(const Stmt& first, const Stmt& second,
                        const std::unordered_map<Ex, Ex>& replace) {
    const Block& kept = *blocks(first).front();
    const Block& taken = *blocks(second).front();
    std::optional<std::size_t> first_loop = inner_loop(kept);
    std::optional<std::size_t> second_loop = inner_loop(taken);
    if (!first_loop || !second_loop) return false;
    const auto& into = *kept[*first_loop].as<stmt::For>();
    const auto& from = *taken[*second_loop].as<stmt::For>();
    std::unordered_map<Ex, Ex> done;
    auto same = [&](Ex mine, Ex theirs) {
      Ex kept_bound = resolved(mine);
      Ex taken_bound = substituted(resolved(theirs), replace, done);
      std::optional<std::int64_t> constant = folded(kept_bound);
      return kept_bound == taken_bound || (constant && constant == folded(taken_bound));
    };
    if (!same(into.lower, from.lower) || !same(into.upper, from.upper)) return false;
    auto fails = [&](const Stmt& statement) { return can_fail(statement); };
    return std::ranges::none_of(kept.begin() + static_cast<std::ptrdiff_t>(*first_loop), kept.end(),
                                fails) &&
           !can_fail(taken[*second_loop]);
  }

  /// Puts the second loop's work, read at the first's sites, into the first's body with the two
  /// inner loops as one: the work of each before its loop, then the loop, whose passes do the
  /// first's pass and then the second's, each with its own accumulators, then the work of each
  /// after its loop.
  void fuse_inner_loops(Block& body, Block work) {
    std::size_t first_loop = *inner_loop(body);
    std::size_t second_loop = *inner_loop(work);
    auto& into = *body[first_loop].as<stmt::For>();
    auto& from = *work[second_loop].as<stmt::For>();
    substitute(from.body, {{r(from.variable), r(into.variable)}});
    Block joined;
    auto take = [&](Block& from_block, std::size_t start, std::size_t end) {
      for (std::size_t at = start; at < end; ++at) joined.push_back(std::move(from_block[at]));
    };
    take(body, 0, first_loop);
    take(work, 0, second_loop);
    for (Stmt& statement : from.body) into.body.push_back(std::move(statement));
    take(body, first_loop, body.size());
    take(work, second_loop + 1, work.size());
    body = std::move(joined);
  }

  /// Whether a statement only defines registers, checked or not, checks or allocates: it may stand
  /// before the joined loop instead.
  static bool only_defines(const Stmt& statement) {
    return !any_statement(statement, [](const Stmt& inner) {
      return !inner.as<stmt::Let>() && !inner.as<stmt::Ring>() && !inner.as<stmt::Check>() &&
             !inner.as<stmt::Alloc>() && !inner.as<stmt::If>();
    });
  }

  /// Joins the loop at `at` with the next loop over its sites, where it may, and answers whether
  /// it did.
  bool join_at(Block& block, std::size_t at) {
    if (!block[at].as<stmt::MapFor>() && !block[at].as<stmt::MapBox>()) return false;
    RegSet first_registers = registers(block[at]);
    Planes first_stores = stores_of(block[at]);
    bool between_fail = false;
    std::size_t next = at + 1;
    for (; next < block.size(); ++next) {
      const Stmt& between = block[next];
      if (between.as<stmt::MapFor>() || between.as<stmt::MapBox>()) break;
      if (!only_defines(between) || touches(between, first_stores)) return false;
      between_fail = between_fail || can_fail(between);
      for (Reg reg : defined(between)) {
        if (first_registers.contains(reg)) return false;
      }
    }
    if (next == block.size()) return false;
    std::optional<std::unordered_map<Ex, Ex>> replace = same_sites(block[at], block[next]);
    if (!replace) return false;
    bool fused = walks_inner_loop(block[at]) && walks_inner_loop(block[next]);
    if (fused && !inner_loops_fuse(block[at], block[next], *replace)) return false;
    if (share_registers(block[at], block[next]) || touches(block[next], first_stores) ||
        touches(block[at], stores_of(block[next]))) {
      return false;
    }
    Block work = *blocks(block[next]).front();
    substitute(work, *replace);
    auto fails = [&](const Stmt& statement) { return can_fail(statement); };
    if (can_fail(block[at]) && can_fail(work)) {
      // What the second's work fails by at a site, as a floor of the same state, the first's
      // work has failed by there before it.
      std::optional<Block> met =
          without_met_failures(*this, *blocks(block[at]).front(), work, fails);
      if (met) work = std::move(*met);
    }
    if (can_fail(block[at]) && (between_fail || can_fail(work))) {
      std::optional<std::vector<Block>> parts = walked_parts(block[at], first_stores);
      std::optional<Block> taken = failing_part(work, stores_of(block[next]));
      auto between = std::ranges::subrange(block.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                           block.begin() + static_cast<std::ptrdiff_t>(next));
      Ranges sites = site_ranges(block[at]);
      auto by_check = [&](const Stmt& statement) { return fails_by_check(statement, sites); };
      if (!parts || !taken || !std::ranges::all_of(work, by_check) ||
          !std::ranges::all_of(between, by_check)) {
        return false;
      }
      if (walked_statements(work, *parts) + walked_statements(between, *parts) > most_walked) {
        return false;
      }
      Block before(std::make_move_iterator(between.begin()),
                   std::make_move_iterator(between.end()));
      walk_before_failing(before, block[at], *parts, std::nullopt);
      walk_before_failing(work, block[at], *parts, r(site_of(block[at])));
      block.erase(between.begin(), between.end());
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(at + 1),
                   std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
      next = at + 1 + before.size();
      parts->push_back(std::move(*taken));
      parts_.insert_or_assign(site_of(block[at]), std::move(*parts));
    }

    Block& body = *blocks(block[at]).front();
    Planes stores = stores_of(block[next]);
    stores.merge(Planes(first_stores));
    if (fused) {
      fuse_inner_loops(body, std::move(work));
    } else {
      for (Stmt& statement : work) body.push_back(std::move(statement));
    }
    // What both loops compute at a site, as a term that two updates of a batch each read of the
    // states before it, is worked out once.
    define_once(unit(), body, [&](Ex plane) {
      Planes named;
      named_planes(plane, named);
      return std::ranges::any_of(named, [&](Ex each) { return stores.contains(each); });
    });
    reassemble(block, {at, at, next}, {},
               [&](Block& into) { into.push_back(std::move(block[at])); });
    return true;
  }

  /// The loop of a reduction: its variable and how many sites it walks.
  struct Folding {
    Reg variable;
    Ex count;
  };

  static std::optional<Folding> folding_of(const Stmt& statement) {
    if (const auto* map = statement.as<stmt::MapReduce>()) {
      return Folding{map->variable, map->count};
    }
    if (const auto* map = statement.as<stmt::MapArg>()) return Folding{map->variable, map->count};
    return std::nullopt;
  }

  Block site_work(const Stmt& reduction) {
    if (const auto* map = reduction.as<stmt::MapReduce>()) return take_site(unit(), *map);
    return take_site(unit(), *reduction.as<stmt::MapArg>());
  }

  /// The reductions after the one at `at` over the same sites that may join it, with the
  /// statements between them that go before the joined loop and those that follow it.
  struct Joinable {
    std::vector<std::size_t> reductions;
    std::vector<std::size_t> before;
    std::vector<std::size_t> after;
  };

  /// Whether a statement between the reductions that does more than define registers, as the
  /// loops of a write of the field that the reductions read do, stores no plane that they read.
  bool passes(const Stmt& statement, const Planes& read) const {
    return std::ranges::none_of(stored_within(statement),
                                [&](Ex plane) { return read.contains(plane); });
  }

  /// The planes that a reduction loads, by any of their names.
  Planes loaded(const Stmt& reduction) const {
    Planes found;
    visit_within(reduction, [&](const Stmt& statement) {
      for (Ex expression : expressions(statement)) {
        any_expression(exprs(), expression, [&](Ex inner) {
          if (auto load = exprs().as<ex::Load>(inner)) named_planes(load->plane, found);
          return false;
        });
      }
    });
    return found;
  }

  /// Whether a reduction's walk adds Reals in site order, which no vector lanes can take: a
  /// reduction that can fail, whose checked additions keep its walk scalar too, costs it nothing.
  bool in_order(const Stmt& statement) const {
    const auto* map = statement.as<stmt::MapReduce>();
    return map && map->reduction == Reduction::Sum &&
           std::ranges::all_of(map->lanes, [&](const stmt::MapReduce::Lane& lane) {
             return unit().reg(lane.accumulator).ty == Ty::Real;
           });
  }

  /// Whether a reduction keeps a largest or least value, which a walk that does nothing else takes
  /// in vector lanes.
  static bool is_extreme(const Stmt& statement) {
    const auto* map = statement.as<stmt::MapReduce>();
    return map && map->reduction != Reduction::Sum;
  }

  Joinable joinable(const Block& block, std::size_t at, Ex count) {
    Joinable found{{at}, {}, {}};
    bool has_extreme = is_extreme(block[at]);
    bool has_place = block[at].as<stmt::MapArg>() != nullptr;
    RegSet folded = written_within(block[at]);
    RegSet reduced = registers(block[at]);
    Planes read = loaded(block[at]);
    RegSet followed;  ///< What the statements that follow the loop read.
    // A reduction that can fail joins only where it is the one that can, and where its failure
    // still comes after those of the statements that stood before it and before those of the
    // statements that stood after it.
    bool reduction_fails = can_fail(block[at]);
    bool all_in_order = reduction_fails || in_order(block[at]);  ///< Each that cannot fail adds so.
    bool after_fails = false;
    Planes stored_after;  ///< The planes that the statements that follow the loop store.
    RegSet passed;  ///< What the statements that follow the loop, and not for its answers, write.
    std::vector<std::size_t> before, after;
    for (std::size_t next = at + 1; next < block.size(); ++next) {
      const Stmt& statement = block[next];
      RegSet used = registers(statement);
      if (std::optional<Folding> reduction = folding_of(statement)) {
        bool fails = can_fail(statement);
        bool ordered = fails || in_order(statement);
        if (meet(used, folded) || meet(used, passed)) break;
        Planes own = loaded(statement);
        auto stores_own = [&](std::size_t place) { return !passes(block[place], own); };
        if (std::ranges::any_of(found.after, stores_own) ||
            std::ranges::any_of(after, stores_own)) {
          break;
        }
        // One that does not join, as an extremum beside a sum that can fail does not, follows
        // the loop as the statements that store nothing that the loop reads do.
        bool apart =
            places_ == Places::Apart && ((has_extreme && statement.as<stmt::MapArg>() != nullptr) ||
                                         (has_place && is_extreme(statement)));
        bool joins = resolved(reduction->count) == count && !apart &&
                     !(fails && (reduction_fails || after_fails || !all_in_order)) &&
                     !(reduction_fails && !ordered);
        if (!joins) {
          if (meet(written_within(statement), reduced)) break;
          after_fails = after_fails || fails;
          passed.merge(written_within(statement));
          followed.merge(std::move(used));
          after.push_back(next);
          continue;
        }
        reduction_fails = reduction_fails || fails;
        all_in_order = all_in_order && ordered;
        has_extreme = has_extreme || is_extreme(statement);
        has_place = has_place || statement.as<stmt::MapArg>() != nullptr;
        found.reductions.push_back(next);
        found.before.insert(found.before.end(), before.begin(), before.end());
        found.after.insert(found.after.end(), after.begin(), after.end());
        before.clear(), after.clear();
        folded.merge(written_within(statement));
        reduced.merge(std::move(used));
        read.merge(std::move(own));
        continue;
      }
      bool fails = can_fail(statement) && !checked_before(block, next);
      if (!only_defines(statement)) {
        if (!passes(statement, read) || meet(used, folded) ||
            meet(written_within(statement), reduced)) {
          break;
        }
        Planes stores = stored_within(statement);
        stored_after.insert(stores.begin(), stores.end());
        after_fails = after_fails || fails;
        passed.merge(written_within(statement));
        followed.merge(std::move(used));
        after.push_back(next);
        continue;
      }
      if (meet(used, folded) || meet(used, passed) || touches(statement, stored_after) ||
          (fails && (reduction_fails || after_fails))) {
        // It reads what the loop folds, or a plane that a statement that follows the loop stores,
        // or it can fail where a reduction or a statement that follows the loop failed first: it
        // follows the loop too.
        after_fails = after_fails || fails;
        folded.merge(written_within(statement));
        followed.merge(std::move(used));
        after.push_back(next);
        continue;
      }
      RegSet changed = written_within(statement);
      if (meet(changed, reduced) || meet(changed, followed)) break;
      before.push_back(next);
    }
    return found;
  }

  /// Joins the reduction at `at` with the reductions after it over the same sites into one
  /// serial loop, each in its own accumulators and so in its own order, where at most one of them
  /// can fail, and the statements between them only define registers, check or allocate, or else
  /// store nothing that the reductions read and follow the loop.
  void join_reductions_at(Block& block, std::size_t at) {
    std::optional<Folding> first = folding_of(block[at]);
    if (!first) return;
    Joinable found = joinable(block, at, resolved(first->count));
    if (found.reductions.size() < 2) return;
    Block body;
    for (std::size_t place : found.reductions) {
      Block work = site_work(block[place]);
      substitute(work, {{r(folding_of(block[place])->variable), r(first->variable)}});
      for (Stmt& statement : work) body.push_back(std::move(statement));
    }
    Block joined(std::make_move_iterator(block.begin()),
                 std::make_move_iterator(block.begin() + static_cast<std::ptrdiff_t>(at)));
    for (std::size_t place : found.before) joined.push_back(std::move(block[place]));
    joined.push_back(stmt::For{first->variable, integer(0), first->count, std::move(body)});
    for (std::size_t place : found.after) joined.push_back(std::move(block[place]));
    for (std::size_t place = found.reductions.back() + 1; place < block.size(); ++place) {
      joined.push_back(std::move(block[place]));
    }
    block = std::move(joined);
    learn_definitions();
  }

  // Where both loops can fail, the joined loop walks the sites of the first loop's work again
  // before it reports a failure of the second's, or of a statement between them: the first loop's
  // failure at a later site comes first. That walk runs only where a failure is sure.

  static Reg site_of(const Stmt& loop) {
    if (const auto* counted = loop.as<stmt::MapFor>()) return counted->variable;
    return loop.as<stmt::MapBox>()->site;
  }

  /// What each loop that a loop joined checks at a site, in the order of those loops, or none
  /// where the first cannot be told apart from its stores.
  std::optional<std::vector<Block>> walked_parts(const Stmt& loop, const Planes& stores) {
    if (auto known = parts_.find(site_of(loop)); known != parts_.end()) return known->second;
    std::optional<Block> part = failing_part(*blocks(loop).front(), stores);
    if (!part) return std::nullopt;
    return std::vector<Block>{std::move(*part)};
  }

  /// The statements of a loop's body that can fail, and those whose registers they read: none
  /// where they could not be copied, or read a plane that the loop stores.
  std::optional<Block> failing_part(const Block& body, const Planes& stores) const {
    RegSet needed;
    Block part = failing_only(body, needed);
    if (!copyable(part)) return std::nullopt;
    if (std::ranges::any_of(part, [&](const Stmt& s) { return touches(s, stores); })) {
      return std::nullopt;
    }
    return part;
  }

  /// Walks back from the end of `block`, keeping what can fail and what defines a register that a
  /// kept statement after it reads.
  Block failing_only(const Block& block, RegSet& needed) const {
    Block kept;
    std::vector<Reg> read;
    for (auto statement = block.rbegin(); statement != block.rend(); ++statement) {
      Stmt taken = *statement;
      if (auto* branch = taken.as<stmt::If>()) {
        RegSet otherwise_needed = needed;
        branch->then = failing_only(branch->then, needed);
        branch->otherwise = failing_only(branch->otherwise, otherwise_needed);
        needed.merge(otherwise_needed);
        if (branch->then.empty() && branch->otherwise.empty()) continue;
      } else if (!can_fail(taken) && std::ranges::none_of(written(taken), [&](Reg reg) {
                   return needed.contains(reg);
                 })) {
        continue;
      }
      read.clear();
      for (Ex expression : expressions(taken)) regs_in(exprs(), expression, read);
      needed.insert(read.begin(), read.end());
      kept.push_back(std::move(taken));
    }
    std::ranges::reverse(kept);
    return kept;
  }

  using Ranges = std::unordered_map<Ex, Range>;

  /// The range of each coordinate of a loop's sites on an axis whose start and extent are
  /// constants, and of its count of sites.
  Ranges site_ranges(const Stmt& loop) {
    Ranges ranges;
    auto count = [&](Reg variable, Ex extent, std::int64_t start) {
      std::optional<std::int64_t> sites = folded(extent);
      if (!sites || *sites <= 0) return;
      std::optional<std::int64_t> last = base::checked_add(start, *sites - 1);
      if (last) ranges.emplace(r(variable), Range{start, *last});
    };
    if (const auto* counted = loop.as<stmt::MapFor>()) {
      count(counted->variable, counted->count, 0);
      return ranges;
    }
    for (const auto& axis : loop.as<stmt::MapBox>()->axes) {
      std::optional<std::int64_t> start = folded(axis.range.start);
      if (!start) continue;
      count(axis.variable, axis.range.extent, *start);
      count(axis.coordinate, axis.range.extent, *start);
    }
    return ranges;
  }

  /// Whether every failure of the statement is that of a `Check`, before which a walk can stand.
  /// An Int operation of constants, or of a coordinate of the sites and a constant, that stays in
  /// range cannot fail, as `i - 1` beside a check that it names a site.
  bool fails_by_check(const Stmt& statement, const Ranges& sites) const {
    return !any_statement(statement, [&](const Stmt& inner) {
      if (inner.as<stmt::Check>() || !blocks(inner).empty() || !can_fail(inner)) return false;
      const auto* ring = inner.as<stmt::Ring>();
      return !ring || !exact(*ring, sites);
    });
  }

  bool exact(const stmt::Ring& ring, const Ranges& sites) const {
    auto range_of = [&](Ex operand) -> MaybeRange {
      if (std::optional<std::int64_t> constant = folded(operand)) {
        return Range{*constant, *constant};
      }
      auto found = sites.find(resolved(operand));
      return found == sites.end() ? std::nullopt : MaybeRange(found->second);
    };
    MaybeRange left = range_of(ring.left);
    MaybeRange right = range_of(ring.right);
    return left && right && combined(plain(ring.op), *left, *right);
  }

  /// The statements that the walks before the checks of `statements` would copy from `parts`:
  /// one walk of every part for each check that can fail.
  template <class Statements>
  std::size_t walked_statements(const Statements& statements,
                                const std::vector<Block>& parts) const {
    std::size_t checks = 0;
    for (const Stmt& statement : statements) {
      if (statement.as<stmt::Check>() && can_fail(statement)) ++checks;
      for (const Block* inner : blocks(statement)) {
        for_each_statement(*inner, [&](const Stmt& each) {
          if (each.as<stmt::Check>() && can_fail(each)) ++checks;
        });
      }
    }
    std::size_t walked = 0;
    for (const Block& part : parts) {
      for_each_statement(part, [&](const Stmt&) { ++walked; });
    }
    return checks * walked;
  }

  /// Puts before each check of the statements that can fail a branch that runs where it fails: it
  /// walks each part of `loop` over the sites after `after`, or over all of them, and then fails
  /// as the check does.
  void walk_before_failing(Block& block, const Stmt& loop, const std::vector<Block>& parts,
                           std::optional<Ex> after) {
    Block wrapped;
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) walk_before_failing(*inner, loop, parts, after);
      const auto* check = statement.as<stmt::Check>();
      if (check && can_fail(statement)) {
        wrapped.push_back(failing_path(*check, loop, parts, after));
      }
      wrapped.push_back(std::move(statement));
    }
    block = std::move(wrapped);
  }

  Stmt failing_path(const stmt::Check& check, const Stmt& loop, const std::vector<Block>& parts,
                    std::optional<Ex> after) {
    Block path;
    for (const Block& part : parts) path.push_back(walk(loop, part, after));
    path.push_back(stmt::Check{check.code, boolean(false), std::nullopt, check.sentence});
    Ex fails = logical_not(check.condition);
    if (check.guard) fails = bin(BOp::And, *check.guard, fails);
    return stmt::If{fails, std::move(path), {}};
  }

  /// A loop over the sites of `loop` that does `part` at each, after `after` where it is given,
  /// with registers of its own.
  Stmt walk(const Stmt& loop, const Block& part, std::optional<Ex> after) {
    Replacements replace;
    auto own = [&](Reg old) {
      Reg fresh = reg(unit().reg(old).name, unit().reg(old).ty);
      replace.emplace(r(old), r(fresh));
      return fresh;
    };
    Reg site = own(site_of(loop));
    std::optional<stmt::MapBox> box;
    if (const auto* walked = loop.as<stmt::MapBox>()) {
      box = stmt::MapBox{{}, walked->count, site, {}};
      for (const stmt::MapBox::LoopAxis& axis : walked->axes) {
        box->axes.push_back({axis.range, own(axis.variable), own(axis.coordinate)});
      }
    }
    Block body = copied(unit(), part, replace);
    if (after) body = Block{stmt::If{bin(BOp::IGt, r(site), *after), std::move(body), {}}};
    if (box) {
      box->body = std::move(body);
      return std::move(*box);
    }
    return stmt::MapFor{site, loop.as<stmt::MapFor>()->count, std::move(body)};
  }

  /// For each loop that has joined others where both can fail, by its site register, what each of
  /// them checks at a site.
  std::unordered_map<Reg, std::vector<Block>> parts_;
  Places places_;
};

}  // namespace

void join_loops(Unit& unit, Places places) {
  Joining joining(unit, places);
  joining.join_in(unit.body);
}

}  // namespace sorvel::kernel::lower
