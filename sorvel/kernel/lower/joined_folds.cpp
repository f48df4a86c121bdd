#include "sorvel/kernel/lower/joined_folds.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/pool.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/site_loops.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

class Joining : SiteLoops {
 public:
  explicit Joining(Unit& unit)
      : SiteLoops(unit), several_cores_(platform::os::usable_cores() > 1) {}

  /// Joins in the block and in the arms of its branches, which hold loops of their own where a
  /// guard or a uniform test chose between whole walks.
  void join_in(Block& block) {
    for (Stmt& statement : block) {
      if (auto* branch = statement.as<stmt::If>()) {
        join_in(branch->then);
        join_in(branch->otherwise);
      }
    }
    for (std::size_t at = 0; at < block.size(); ++at) {
      while (join_at(block, at)) {
      }
    }
  }

 private:
  enum class Role : std::uint8_t { Map, Fold };

  /// The registers that a loop's body declares, at any depth: those that it changes but does not
  /// declare come from outside it.
  static RegSet defined_inside(const stmt::For& loop) {
    RegSet found;
    for_each_statement(loop.body, [&](const Stmt& statement) {
      const auto* ring = statement.as<stmt::Ring>();
      if (statement.as<stmt::Assign>() || (ring && !ring->declare)) return;
      for (Reg reg : written(statement)) found.insert(reg);
    });
    return found;
  }

  /// Whether the loop's passes store at their sites, changing no register from outside the body
  /// but one that each pass sets afresh (a map), or store nothing and fold into registers from
  /// outside (a fold); none for a loop that walks a loop of its own, or that does anything else.
  std::optional<Role> role_of(const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (!loop || loop->flagged ||
        holds<stmt::For, stmt::Loop, stmt::MapFor, stmt::MapBox, stmt::MapReduce, stmt::MapArg,
              stmt::Copy, stmt::OutCopy, stmt::PortSet, stmt::Return, stmt::Alloc, stmt::Free,
              stmt::RealTable, stmt::IntTable, stmt::Color>(loop->body)) {
      return std::nullopt;
    }
    RegSet inside = defined_inside(*loop);
    RegSet outside;
    for (Reg reg : written_within(statement)) {
      if (reg != loop->variable && !inside.contains(reg)) outside.insert(reg);
    }
    if (holds<stmt::Store, stmt::OutStore>(loop->body)) {
      RegSet fresh = set_afresh(unit(), *loop);
      bool carries = std::ranges::any_of(outside, [&](Reg reg) { return !fresh.contains(reg); });
      return carries ? std::nullopt : std::optional(Role::Map);
    }
    return !outside.empty() && only_adds(*loop, outside) ? std::optional(Role::Fold) : std::nullopt;
  }

  /// Whether the loop changes each of the registers only by adding to it, as a sum or a count
  /// does. A greatest or a least, kept by a choice at each pass, runs in vector lanes in a loop
  /// that stores nothing, and a map beside it would keep it to one pass at a time.
  bool only_adds(const stmt::For& loop, const RegSet& regs) {
    return !any_statement(loop.body, [&](const Stmt& statement) {
      base::SmallVector<Reg, 4> writes = written(statement);
      return std::ranges::any_of(writes, [&](Reg reg) {
        if (!regs.contains(reg)) return false;
        const auto* assign = statement.as<stmt::Assign>();
        const auto* ring = statement.as<stmt::Ring>();
        if (ring) return ring->op != RingOp::Add || (ring->left != r(reg) && ring->right != r(reg));
        auto sum = assign ? exprs().as<ex::Bin>(assign->value) : std::nullopt;
        return !sum || (sum->op != BOp::Add && sum->op != BOp::IAdd) ||
               (sum->left != r(reg) && sum->right != r(reg));
      });
    });
  }

  /// Whether the two loops walk the same passes: their bounds are one value, or the counts of two
  /// fields of one axis whose extents a check before the second has found equal, as the check that
  /// two fields combine over one box finds them.
  bool same_bounds(const Block& block, std::size_t next, const stmt::For& one,
                   const stmt::For& other) const {
    auto same = [&](Ex left, Ex right) {
      std::optional<std::int64_t> constant = folded(left);
      return resolved(left) == resolved(right) || (constant && constant == folded(right));
    };
    return same(one.lower, other.lower) &&
           (same(one.upper, other.upper) || same_counts(block, next, one.upper, other.upper));
  }

  bool same_counts(const Block& block, std::size_t next, Ex one, Ex other) const {
    auto count_of = [&](Ex bound) -> std::optional<Slot> {
      auto count = exprs().as<ex::Port>(resolved(bound));
      if (!count || count->part != PortPart::Count) return std::nullopt;
      const PortSlot& port = unit().port(count->slot);
      return port.rank == 1 && port.boxed && !port.optional ? std::optional(count->slot)
                                                            : std::nullopt;
    };
    std::optional<Slot> first = count_of(one);
    std::optional<Slot> second = count_of(other);
    if (!first || !second) return false;
    auto extent_of = [&](Ex operand, Slot slot) {
      auto extent = exprs().as<ex::Port>(resolved(operand));
      return extent && extent->part == PortPart::Ext && extent->position == 0 &&
             extent->slot == slot;
    };
    auto equal_extents = [&](Ex condition, auto& self) -> bool {
      auto test = exprs().as<ex::Bin>(resolved(condition));
      if (!test) return false;
      if (test->op == BOp::And) return self(test->left, self) || self(test->right, self);
      return test->op == BOp::IEq &&
             ((extent_of(test->left, *first) && extent_of(test->right, *second)) ||
              (extent_of(test->left, *second) && extent_of(test->right, *first)));
    };
    // A check between the loops reads no register that the first computes, and so stands before
    // the joined loop too.
    return std::ranges::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(next),
                               [&](const Stmt& statement) {
                                 const auto* check = statement.as<stmt::Check>();
                                 return check && !check->guard &&
                                        equal_extents(check->condition, equal_extents);
                               });
  }

  /// Whether every read of `planes` in the loop, by a `Load` or by a port's `At`, is at the pass's
  /// own position.
  bool reads_only_own_site(const stmt::For& loop, const Planes& planes) {
    if (planes.empty()) return true;
    Ex own = resolved(r(loop.variable));
    auto elsewhere = [&](Ex inner) {
      if (auto load = exprs().as<ex::Load>(inner)) {
        Planes named;
        named_planes(load->plane, named);
        bool stored = std::ranges::any_of(named, [&](Ex each) { return planes.contains(each); });
        return stored && resolved(load->index) != own;
      }
      auto port = exprs().as<ex::Port>(inner);
      if (!port || port->part != PortPart::At || !port->site) return false;
      bool stored = std::ranges::any_of(planes, [&](Ex each) {
        auto written = exprs().as<ex::Port>(each);
        return written && written->slot == port->slot;
      });
      return stored && resolved(*port->site) != own;
    };
    return !any_statement(loop.body, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return any_expression(exprs(), expression, elsewhere);
      });
    });
  }

  /// Whether a statement between the loops only defines registers, checked or not, checks or
  /// allocates, and so may stand before the joined loop or after it.
  static bool only_defines(const Stmt& statement) {
    return !any_statement(statement, [](const Stmt& inner) {
      const auto* ring = inner.as<stmt::Ring>();
      return !inner.as<stmt::Let>() && !(ring && ring->declare) && !inner.as<stmt::Check>() &&
             !inner.as<stmt::Alloc>() && !inner.as<stmt::If>();
    });
  }

  /// Whether a map's work at a site is a few operations, which a fold's chain of additions
  /// leaves room for: no call of a library function.
  bool light(const stmt::For& loop) const {
    auto calls = [&](Ex inner) {
      auto call = exprs().as<ex::Call>(inner);
      return call && call->fun != Fun::Min && call->fun != Fun::Max && call->fun != Fun::IsNan;
    };
    return !any_statement(loop.body, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return any_expression(exprs(), expression, calls);
      });
    });
  }

  /// Whether a fold adds Reals into one of its accumulators, which keeps their order and so the
  /// fold's walk on one thread; a fold of counts, Int sums or extremes runs in parts over the
  /// threads, and the map beside it in shares of its own.
  bool adds_reals(const stmt::For& fold) {
    return any_statement(fold.body, [&](const Stmt& statement) {
      const auto* assign = statement.as<stmt::Assign>();
      if (!assign || unit().reg(assign->reg).ty != Ty::Real) return false;
      auto sum = exprs().as<ex::Bin>(assign->value);
      Ex so_far = r(assign->reg);
      return sum && sum->op == BOp::Add && (sum->left == so_far || sum->right == so_far);
    });
  }

  /// Where the statements between two loops go: before the joined loop, or after it, as one that
  /// reads what the first loop computes must.
  struct Between {
    std::vector<std::size_t> before;
    std::vector<std::size_t> after;
  };

  /// Whether a statement fails only where the loop walks no pass, as the check that a fold's
  /// field holds a site: a loop that walks none meets no failure that it could come before.
  bool fails_only_where_empty(const Stmt& statement, const stmt::For& loop) const {
    const auto* check = statement.as<stmt::Check>();
    auto test =
        check && !check->guard ? exprs().as<ex::Bin>(resolved(check->condition)) : std::nullopt;
    return test && test->op == BOp::IGt && folded(loop.lower) == 0 &&
           resolved(test->left) == resolved(loop.upper) && folded(test->right) == 0;
  }

  std::optional<Between> placed_between(const Block& block, std::size_t at, std::size_t next) {
    const Stmt& first = block[at];
    const Stmt& second = block[next];
    RegSet late = written_within(first);
    Planes first_stores = stored_within(first);
    Planes second_stores = stored_within(second);
    RegSet first_reads = registers(first);
    RegSet second_reads = registers(second);
    bool first_fails = can_fail(first);
    bool second_fails = can_fail(second);
    Between placed;
    for (std::size_t place = at + 1; place < next; ++place) {
      const Stmt& statement = block[place];
      RegSet used = registers(statement);
      RegSet changed = written_within(statement);
      bool fails = can_fail(statement) && !checked_before(block, place) &&
                   !fails_only_where_empty(statement, *first.as<stmt::For>());
      if (meet(used, late) || touches(statement, first_stores)) {
        // It reads what the first loop computes: it follows the joined loop, where the second
        // loop must not need it, nor fail before it, nor have stored what it reads.
        if (meet(changed, second_reads) || (fails && second_fails) ||
            touches(statement, second_stores)) {
          return std::nullopt;
        }
        late.merge(std::move(changed));
        placed.after.push_back(place);
        continue;
      }
      // It goes before the joined loop, where the first loop must not read what it changes, nor
      // fail before it.
      if (meet(changed, first_reads) || (fails && first_fails)) return std::nullopt;
      placed.before.push_back(place);
    }
    return placed;
  }

  /// Whether the map stores a written field in the planes that the step was given.
  bool writes_in_place(const stmt::For& map) const {
    Planes stored;
    for_each_statement(map.body, [&](const Stmt& statement) {
      if (const auto* store = statement.as<stmt::Store>()) named_planes(store->plane, stored);
    });
    return std::ranges::any_of(stored, [&](Ex plane) {
      auto buffer = exprs().as<ex::Port>(plane);
      return buffer && buffer->part == PortPart::OutPlane && unit().port(buffer->slot).in_place;
    });
  }

  /// Whether the fold, or a statement that follows the joined loop, can fail or meet a limit of
  /// the machine. A field written in place must then keep its loop apart and last: where the step
  /// fails, the evaluator takes it again from the planes as given.
  bool fails_after(const Block& block, const stmt::For& fold, const Between& between) const {
    auto fails = [&](const Stmt& statement) {
      return can_fail(statement) || holds<stmt::Alloc>(statement);
    };
    return any_statement(fold.body, fails) ||
           std::ranges::any_of(between.after, [&](std::size_t at) { return fails(block[at]); });
  }

  /// Joins the loop at `at` with the next loop of the block, where one is a map and the other a
  /// fold over the same passes, and answers whether it did.
  bool join_at(Block& block, std::size_t at) {
    std::optional<Role> first_role = role_of(block[at]);
    if (!first_role) return false;
    std::size_t next = at + 1;
    while (next < block.size() && !block[next].as<stmt::For>()) {
      if (!only_defines(block[next])) return false;
      ++next;
    }
    if (next == block.size()) return false;
    std::optional<Role> second_role = role_of(block[next]);
    if (!second_role || *second_role == *first_role) return false;
    const auto& first = *block[at].as<stmt::For>();
    const auto& second = *block[next].as<stmt::For>();
    const stmt::For& map = *first_role == Role::Map ? first : second;
    const stmt::For& fold = *first_role == Role::Map ? second : first;
    if (!same_bounds(block, next, first, second) ||
        (can_fail(block[at]) && can_fail(block[next])) ||
        (several_cores_ && (!light(map) || !adds_reals(fold)))) {
      return false;
    }
    if (meet(defined_inside(first), registers(block[next])) ||
        meet(defined_inside(second), registers(block[at])) ||
        meet(written_within(block[at]), registers(block[next])) ||
        meet(written_within(block[next]), registers(block[at]))) {
      return false;
    }
    Planes first_stores = stored_within(block[at]);
    Planes second_stores = stored_within(block[next]);
    if (!reads_only_own_site(first, second_stores) || !reads_only_own_site(second, first_stores) ||
        std::ranges::any_of(first_stores,
                            [&](Ex plane) { return second_stores.contains(plane); })) {
      return false;
    }
    std::optional<Between> between = placed_between(block, at, next);
    if (!between || (writes_in_place(map) && fails_after(block, fold, *between))) return false;

    stmt::For joined = std::move(*block[at].as<stmt::For>());
    Block work = std::move(block[next].as<stmt::For>()->body);
    substitute(work, {{r(block[next].as<stmt::For>()->variable), r(joined.variable)}});
    for (Stmt& statement : work) joined.body.push_back(std::move(statement));
    Block rebuilt(std::make_move_iterator(block.begin()),
                  std::make_move_iterator(block.begin() + static_cast<std::ptrdiff_t>(at)));
    for (std::size_t place : between->before) rebuilt.push_back(std::move(block[place]));
    rebuilt.push_back(std::move(joined));
    for (std::size_t place : between->after) rebuilt.push_back(std::move(block[place]));
    for (std::size_t place = next + 1; place < block.size(); ++place) {
      rebuilt.push_back(std::move(block[place]));
    }
    block = std::move(rebuilt);
    learn_definitions();
    return true;
  }

  bool several_cores_;
};

}  // namespace

void join_folds_to_maps(Unit& unit) {
  Joining joining(unit);
  joining.join_in(unit.body);
}

}  // namespace sorvel::kernel::lower
