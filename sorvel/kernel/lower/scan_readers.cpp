#include "sorvel/kernel/lower/scan_readers.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "platform/os/pool.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// A scan's loop: the plane of its partials, the register that holds them, and where it stores.
struct Scan {
  Reg plane;
  Reg partial;
  /// The store of pass k goes to k + lead.
  std::int64_t lead = 0;
  /// The store follows every change of the partial in its pass, so it holds the pass's answer;
  /// otherwise it comes before every change, and holds what the pass starts from.
  bool after = true;
  /// What its loop changes, the partial among them.
  RegSet changes;
};

/// Where a block stands among those around it: the block, and the place in it of the statement
/// whose block holds the next one in.
struct Around {
  const Block* block;
  std::size_t at;
};

/// The Lets of a body at any depth, of registers defined once there.
std::unordered_map<Reg, Ex> lets_of(const Block& body) {
  std::unordered_map<Reg, Ex> lets;
  std::unordered_map<Reg, int> definitions;
  for_each_statement(body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++definitions[reg];
    if (const auto* let = statement.as<stmt::Let>()) lets.emplace(let->reg, let->value);
  });
  std::erase_if(lets, [&](const auto& let) { return definitions[let.first] != 1; });
  return lets;
}

class Joiner : Builder {
 public:
  Joiner(Unit& unit, Lanes lanes, bool several_cores)
      : Builder(unit), lanes_(lanes), several_cores_(several_cores) {}

  void join(Block& block, std::vector<Around>& around) {
    // The statements before this place have had their blocks walked. A join changes nothing
    // before the scan, but a scan before it may then join the loop that it made, so the walk
    // starts again.
    std::size_t walked = 0;
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (join_at(block, at, around)) {
        at = static_cast<std::size_t>(-1);
        continue;
      }
      if (at < walked) continue;
      for (Block* inner : blocks(block[at])) {
        around.push_back({&block, at});
        join(*inner, around);
        around.pop_back();
      }
      walked = at + 1;
    }
  }

  /// Drops the plane of each scan whose reads the joins took, where nothing reads it any more.
  void drop_unread() {
    for (Reg plane : joined_) {
      if (!read_anywhere(plane)) drop(unit().body, plane);
    }
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  /// How far an Int expression lies past `variable`, through the body's Lets.
  std::optional<std::int64_t> offset(Ex expression, Reg variable,
                                     const std::unordered_map<Reg, Ex>& lets, int depth = 0) const {
    if (depth > 16) return std::nullopt;
    expression = through_copies(exprs(), expression, lets);
    if (auto read = exprs().as<ex::R>(expression)) {
      if (read->reg == variable) return 0;
      return std::nullopt;
    }
    auto bin = exprs().as<ex::Bin>(expression);
    if (!bin || (bin->op != BOp::IAdd && bin->op != BOp::ISub)) return std::nullopt;
    std::optional<std::int64_t> right = folded(bin->right);
    if (right) {
      std::optional<std::int64_t> left = offset(bin->left, variable, lets, depth + 1);
      if (!left) return std::nullopt;
      return bin->op == BOp::IAdd ? base::checked_add(*left, *right)
                                  : base::checked_sub(*left, *right);
    }
    std::optional<std::int64_t> left = folded(bin->left);
    if (!left || bin->op != BOp::IAdd) return std::nullopt;
    std::optional<std::int64_t> inner = offset(bin->right, variable, lets, depth + 1);
    return inner ? base::checked_add(*left, *inner) : std::nullopt;
  }

  bool reads_reg(Ex expression, Reg reg) const {
    return any_expression(exprs(), expression, [&](Ex inner) {
      auto read = exprs().as<ex::R>(inner);
      return read && read->reg == reg;
    });
  }

  bool statement_reads(const Stmt& statement, Reg reg) const {
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex e) { return reads_reg(e, reg); });
    });
  }

  std::optional<Reg> stored_plane(const Stmt& statement) const {
    const auto* store = statement.as<stmt::Store>();
    auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
    return plane ? std::optional(plane->reg) : std::nullopt;
  }

  /// The scan that a loop makes, where it is one that nothing of its can fail.
  std::optional<Scan> scan_of(const stmt::For& loop) const {
    std::optional<Scan> scan;
    bool plain = !any_statement(loop.body, [&](const Stmt& inner) {
      bool allowed = inner.as<stmt::Let>() || inner.as<stmt::Assign>() || inner.as<stmt::Store>() ||
                     inner.as<stmt::For>() || inner.as<stmt::If>();
      return !allowed || fails_itself(unit(), inner);
    });
    if (!plain) return std::nullopt;
    std::unordered_map<Reg, Ex> lets = lets_of(loop.body);
    std::size_t stores = 0;
    for (std::size_t at = 0; at < loop.body.size(); ++at) {
      const auto* store = loop.body[at].as<stmt::Store>();
      auto value = store ? exprs().as<ex::R>(store->value) : std::nullopt;
      std::optional<Reg> plane = store ? stored_plane(loop.body[at]) : std::nullopt;
      if (!plane || !value || lets.contains(value->reg)) continue;
      std::optional<std::int64_t> lead = offset(store->index, loop.variable, lets);
      if (!lead) continue;
      scan = Scan{*plane, value->reg, *lead};
      ++stores;
      // Which side of the changes of the partial the store stands on.
      bool before = false;
      bool after = false;
      for (std::size_t other = 0; other < loop.body.size(); ++other) {
        if (!written_within(loop.body[other]).contains(value->reg)) continue;
        (other < at ? before : after) = true;
      }
      if (before == after) return std::nullopt;
      scan->after = before;
    }
    if (stores != 1) return std::nullopt;
    // The partial changes only at the body's top level, and nothing else of the body is stored.
    bool apart = any_statement(loop.body, [&](const Stmt& inner) {
      const auto* store = inner.as<stmt::Store>();
      if (store && stored_plane(inner) != scan->plane) return true;
      if (store && exprs().as<ex::R>(store->value) &&
          exprs().as<ex::R>(store->value)->reg != scan->partial) {
        return true;
      }
      return false;
    });
    if (apart) return std::nullopt;
    std::size_t stores_to_plane = 0;
    for_each_statement(loop.body, [&](const Stmt& inner) {
      stores_to_plane += stored_plane(inner) == scan->plane;
    });
    for (const Stmt& statement : loop.body) {
      for (const Block* inner : blocks(statement)) {
        if (any_statement(*inner, [&](const Stmt& deeper) {
              base::SmallVector<Reg, 4> writes = written(deeper);
              return std::ranges::find(writes, scan->partial) != writes.end();
            })) {
          return std::nullopt;
        }
      }
    }
    // The partial is defined before the loop, and carried from pass to pass.
    bool defined_within = any_statement(loop.body, [&](const Stmt& inner) {
      const auto* let = inner.as<stmt::Let>();
      return let && let->reg == scan->partial;
    });
    if (stores_to_plane != 1 || defined_within) return std::nullopt;
    Stmt statement = loop;
    scan->changes = written_within(statement);
    return scan;
  }

  /// Whether the two loops walk the same passes.
  bool same_passes(const stmt::For& first, const stmt::For& second) const {
    auto same = [&](Ex a, Ex b) {
      if (a == b) return true;
      std::optional<std::int64_t> left = folded(a);
      std::optional<std::int64_t> right = folded(b);
      return left && right && *left == *right;
    };
    return same(first.lower, second.lower) && same(first.upper, second.upper);
  }

  /// Whether the partial before the first pass is the sample at `position` of the plane: the
  /// last statement before the loop, in its block or those around it, that stores to the plane
  /// or changes the partial stores the partial there.
  bool stored_before(const Block& block, std::size_t loop, const std::vector<Around>& around,
                     const Scan& scan, std::int64_t position) const {
    auto decides = [&](const Stmt& statement) -> std::optional<bool> {
      if (statement.as<stmt::Alloc>() && statement.as<stmt::Alloc>()->reg == scan.plane) {
        return false;
      }
      if (const auto* store = statement.as<stmt::Store>(); store && stored_plane(statement)) {
        if (*stored_plane(statement) == scan.plane) {
          auto value = exprs().as<ex::R>(store->value);
          std::optional<std::int64_t> at = folded(store->index);
          return value && value->reg == scan.partial && at && *at == position;
        }
      }
      bool touches = written_within(statement).contains(scan.partial) ||
                     any_statement(statement, [&](const Stmt& inner) {
                       return stored_plane(inner) == scan.plane || inner.as<stmt::Copy>();
                     });
      if (touches) return false;
      return std::nullopt;
    };
    for (std::size_t at = loop; at-- > 0;) {
      if (std::optional<bool> found = decides(block[at])) return *found;
    }
    for (std::size_t level = around.size(); level-- > 0;) {
      const Block& outer = *around[level].block;
      const Stmt& holder = outer[around[level].at];
      if (!holder.as<stmt::If>()) return false;
      for (std::size_t at = around[level].at; at-- > 0;) {
        if (std::optional<bool> found = decides(outer[at])) return *found;
      }
    }
    return false;
  }

  /// The statements between the loops go before the joined loop: each only defines a register,
  /// allocates or checks, and reads nothing that the scan writes.
  bool moves_before(const Stmt& statement, const Scan& scan) const {
    auto movable = [](const Stmt& inner) {
      return inner.as<stmt::Let>() || inner.as<stmt::Alloc>() || inner.as<stmt::Check>() ||
             inner.as<stmt::If>();
    };
    bool kind = movable(statement) &&
                !any_statement(statement, [&](const Stmt& inner) { return !movable(inner); });
    return kind && !statement_reads(statement, scan.plane) &&
           std::ranges::none_of(scan.changes,
                                [&](Reg reg) { return statement_reads(statement, reg); });
  }

  /// The registers of the planes that a statement stores to at any depth, and the slots of the
  /// written fields that it stores to or names the buffers of.
  void stores_of(const Stmt& statement, RegSet& planes, std::vector<Slot>& slots) const {
    visit_within(statement, [&](const Stmt& inner) {
      if (std::optional<Reg> plane = stored_plane(inner)) planes.insert(*plane);
      if (const auto* out = inner.as<stmt::OutStore>()) slots.push_back(out->slot);
      if (const auto* out = inner.as<stmt::OutCopy>()) slots.push_back(out->slot);
      for (Ex expression : expressions(inner)) {
        any_expression(exprs(), expression, [&](Ex each) {
          auto port = exprs().as<ex::Port>(each);
          if (port && port->part == PortPart::OutPlane) slots.push_back(port->slot);
          return false;
        });
      }
    });
  }

  /// Whether the scan's loop reads a plane that the reader stores to, or a field that it writes
  /// in place.
  bool reads_what_reader_stores(const stmt::For& scan_loop, const Stmt& reader) const {
    RegSet planes;
    std::vector<Slot> slots;
    stores_of(reader, planes, slots);
    Stmt scan_statement = scan_loop;
    return any_statement(scan_statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex each) {
          auto read = exprs().as<ex::R>(each);
          if (read && planes.contains(read->reg)) return true;
          auto port = exprs().as<ex::Port>(each);
          return port && std::ranges::find(slots, port->slot) != slots.end() &&
                 unit().port(port->slot).in_place;
        });
      });
    });
  }

  /// Each load of the plane in the reader, with the partial that the joined pass takes for it;
  /// none where one reads it elsewhere than one or none past the pass, or the reader reads the
  /// partial itself or changes what the scan reads.
  std::optional<std::unordered_map<Ex, bool>> reads_of(const stmt::For& scan_loop,
                                                       const stmt::For& reader, const Scan& scan) {
    std::unordered_map<Reg, Ex> lets = lets_of(reader.body);
    std::unordered_map<Ex, bool> loads;  ///< Whether each takes the partial after the pass.
    bool apart = false;
    Stmt reader_statement = reader;
    RegSet changed = written_within(reader_statement);
    Stmt scan_statement = scan_loop;
    RegSet scan_reads;
    visit_within(scan_statement, [&](const Stmt& inner) {
      for (Ex expression : expressions(inner)) {
        std::vector<Reg> regs;
        regs_in(exprs(), expression, regs);
        scan_reads.insert(regs.begin(), regs.end());
      }
    });
    for (Reg reg : changed) {
      if (scan_reads.contains(reg) || reg == scan.partial) return std::nullopt;
    }
    // Nor may the reader read what the scan's passes change, which it would take at the pass's
    // value where it took the last.
    RegSet scan_changes = written_within(scan_statement);
    RegisterReads reads_changes(exprs(), scan_changes);
    bool reads_scan = any_statement(reader.body, [&](const Stmt& inner) {
      for (Reg reg : written(inner)) {
        if (scan_changes.contains(reg)) return true;
      }
      return std::ranges::any_of(expressions(inner), reads_changes);
    });
    if (reads_scan) return std::nullopt;
    for_each_statement(reader.body, [&](const Stmt& inner) {
      if (stored_plane(inner) == scan.plane || inner.as<stmt::Copy>()) apart = true;
      for (Ex expression : expressions(inner)) {
        any_expression(exprs(), expression, [&](Ex each) {
          if (auto load = exprs().as<ex::Load>(each)) {
            auto plane = exprs().as<ex::R>(load->plane);
            if (!plane || plane->reg != scan.plane) return false;
            std::optional<std::int64_t> past = offset(load->index, reader.variable, lets);
            // The pass whose store the load reads is `past - lead`; the partial that it holds is
            // the one that the pass after it starts from, where the store follows the changes.
            std::optional<std::int64_t> starts =
                past ? base::checked_sub(*past, scan.lead) : std::nullopt;
            if (starts && scan.after) starts = base::checked_add(*starts, std::int64_t{1});
            if (!starts || (*starts != 0 && *starts != 1) || (!scan.after && *starts != 0)) {
              apart = true;
            } else {
              loads.emplace(each, *starts == 1);
            }
            return false;
          }
          // The reader would take the partial itself at the scan's last value.
          auto read = exprs().as<ex::R>(each);
          if (read && read->reg == scan.partial) apart = true;
          return false;
        });
      }
    });
    if (apart || loads.empty()) return std::nullopt;
    // A read of the plane as a whole, other than through a load, keeps the loops apart.
    bool whole = any_statement(reader.body, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex expression) {
        return plane_read_whole(expression, scan.plane);
      });
    });
    if (whole) return std::nullopt;
    return loads;
  }

  /// Whether an expression reads the plane register otherwise than as the plane of a load.
  bool plane_read_whole(Ex expression, Reg plane) const {
    if (auto load = exprs().as<ex::Load>(expression)) {
      auto read = exprs().as<ex::R>(load->plane);
      if (read && read->reg == plane) return plane_read_whole(load->index, plane);
    }
    if (auto read = exprs().as<ex::R>(expression)) return read->reg == plane;
    return std::ranges::any_of(operands(exprs()[expression]),
                               [&](Ex operand) { return plane_read_whole(operand, plane); });
  }

  bool join_at(Block& block, std::size_t at, const std::vector<Around>& around) {
    const auto* scan_loop = block[at].as<stmt::For>();
    if (!scan_loop) return false;
    std::optional<Scan> scan = scan_of(*scan_loop);
    if (!scan) return false;
    std::size_t next = at + 1;
    while (next < block.size() && moves_before(block[next], *scan)) ++next;
    if (next >= block.size()) return false;
    if (block[next].as<stmt::If>()) return join_in_versions(block, at, next, around);
    const auto* reader = block[next].as<stmt::For>();
    if (!reader || !same_passes(*scan_loop, *reader) ||
        reads_what_reader_stores(*scan_loop, block[next]) ||
        (lanes_ == Lanes::Vectors && divides(*reader)) ||
        (several_cores_ && (!keeps_one_thread(*scan_loop, *scan) || !light(*reader)))) {
      return false;
    }
    std::optional<std::unordered_map<Ex, bool>> loads = reads_of(*scan_loop, *reader, *scan);
    if (!loads) return false;
    bool takes_start = std::ranges::any_of(*loads, [](const auto& load) { return !load.second; });
    if (takes_start) {
      // The first pass takes the partial that the loop starts from, which a store before it left.
      std::optional<std::int64_t> lower = folded(scan_loop->lower);
      std::optional<std::int64_t> first =
          lower ? base::checked_add(*lower, scan->lead - (scan->after ? 1 : 0)) : std::nullopt;
      if (!first || !stored_before(block, at, around, *scan, *first)) return false;
    }
    join_loops_at(block, at, next, *scan, *loads, takes_start);
    if (!read_after(block, at + (next - at - 1), around, scan->plane)) {
      auto& joined = *block[at + (next - at - 1)].as<stmt::For>();
      std::erase_if(joined.body,
                    [&](const Stmt& statement) { return stored_plane(statement) == scan->plane; });
    }
    joined_.push_back(scan->plane);
    return true;
  }

  /// A reader that stands in two versions, as the copy of a loop for where the planes lie in their
  /// spans beside the loop as written, whose test reads no register: the scan, which cannot fail,
  /// goes into both arms, after the statements between, and joins the first version's reader
  /// where it can; otherwise all stays as it was.
  bool join_in_versions(Block& block, std::size_t at, std::size_t next,
                        const std::vector<Around>& around) {
    const auto& versions = *block[next].as<stmt::If>();
    std::vector<Reg> tested;
    regs_in(exprs(), versions.condition, tested);
    if (!tested.empty() || versions.then.empty() || versions.otherwise.empty()) return false;
    Block kept(block.begin() + static_cast<std::ptrdiff_t>(at),
               block.begin() + static_cast<std::ptrdiff_t>(next) + 1);
    Stmt scan = std::move(block[at]);
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(at));
    std::size_t place = next - 1;
    auto& arms = *block[place].as<stmt::If>();
    arms.then.insert(arms.then.begin(), scan);
    arms.otherwise.insert(arms.otherwise.begin(), std::move(scan));
    std::vector<Around> within = around;
    within.push_back({&block, place});
    if (join_at(arms.then, 0, within)) return true;
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(at),
                block.begin() + static_cast<std::ptrdiff_t>(place) + 1);
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(at),
                 std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return false;
  }

  /// Whether anything after the statement at `at`, in its block and in those around it, may read
  /// the plane: a loop around it may read in a later pass what an earlier one stored.
  bool read_after(const Block& block, std::size_t at, const std::vector<Around>& around,
                  Reg plane) const {
    auto reads = [&](const Block& within, std::size_t from) {
      for (std::size_t later = from; later < within.size(); ++later) {
        if (any_statement(within[later], [&](const Stmt& inner) {
              return std::ranges::any_of(expressions(inner), [&](Ex expression) {
                return reads_reg(expression, plane) && !stores_to(inner, plane, expression);
              });
            })) {
          return true;
        }
      }
      return false;
    };
    if (reads(block, at + 1)) return true;
    for (std::size_t level = around.size(); level-- > 0;) {
      const Block& outer = *around[level].block;
      if (!outer[around[level].at].as<stmt::If>() || reads(outer, around[level].at + 1)) {
        return true;
      }
    }
    return std::ranges::any_of(answer_expressions(unit()),
                               [&](Ex expression) { return reads_reg(expression, plane); });
  }

  /// Whether the expression is the plane that the statement, a store to it, names.
  bool stores_to(const Stmt& statement, Reg plane, Ex expression) const {
    const auto* store = statement.as<stmt::Store>();
    return store && store->plane == expression && stored_plane(statement) == plane;
  }

  void join_loops_at(Block& block, std::size_t at, std::size_t next, const Scan& scan,
                     const std::unordered_map<Ex, bool>& loads, bool takes_start) {
    stmt::For joined = std::move(*block[at].as<stmt::For>());
    stmt::For reader = std::move(*block[next].as<stmt::For>());
    std::optional<Reg> start;
    std::unordered_map<Ex, Ex> replace;
    replace.emplace(r(reader.variable), r(joined.variable));
    if (takes_start)
      start = reg(unit().reg(scan.partial).name + "_before", unit().reg(scan.partial).ty);
    for (const auto& [load, after] : loads) {
      replace.emplace(load, after ? r(scan.partial) : r(*start));
    }
    substitute(reader.body, replace);
    Block body;
    if (start) body.push_back(stmt::Let{*start, r(scan.partial)});
    std::ranges::move(joined.body, std::back_inserter(body));
    std::ranges::move(reader.body, std::back_inserter(body));
    joined.body = std::move(body);
    Block between;
    for (std::size_t place = at + 1; place < next; ++place) {
      between.push_back(std::move(block[place]));
    }
    auto first = block.begin() + static_cast<std::ptrdiff_t>(at);
    block.erase(first, block.begin() + static_cast<std::ptrdiff_t>(next) + 1);
    between.push_back(std::move(joined));
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(at),
                 std::make_move_iterator(between.begin()), std::make_move_iterator(between.end()));
  }

  bool read_anywhere(Reg plane) const {
    bool read = any_statement(unit().body, [&](const Stmt& statement) {
      if (statement.as<stmt::Free>()) return false;
      if (const auto* store = statement.as<stmt::Store>()) {
        auto stored = exprs().as<ex::R>(store->plane);
        if (stored && stored->reg == plane) {
          return reads_reg(store->index, plane) || reads_reg(store->value, plane);
        }
      }
      return std::ranges::any_of(expressions(statement),
                                 [&](Ex expression) { return reads_reg(expression, plane); });
    });
    return read || std::ranges::any_of(answer_expressions(unit()),
                                       [&](Ex expression) { return reads_reg(expression, plane); });
  }

  void drop(Block& block, Reg plane) {
    std::erase_if(block, [&](const Stmt& statement) {
      if (const auto* alloc = statement.as<stmt::Alloc>()) return alloc->reg == plane;
      if (const auto* free = statement.as<stmt::Free>()) return free->reg == plane;
      return stored_plane(statement) == plane;
    });
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) drop(*inner, plane);
    }
  }

  /// Whether an expression of the block, at any depth, holds one that `matches`.
  template <class Matches>
  bool holds_expression(const Block& body, Matches matches) const {
    return any_statement(body, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex expression) {
        return any_expression(exprs(), expression, matches);
      });
    });
  }

  /// Whether the reader works out what vector lanes take at a fraction of its cost one by one.
  bool divides(const stmt::For& reader) const {
    return holds_expression(reader.body, [&](Ex each) {
      auto bin = exprs().as<ex::Bin>(each);
      auto call = exprs().as<ex::Call>(each);
      return (bin && bin->op == BOp::Div) || (call && call->fun == Fun::Sqrt);
    });
  }

  /// Whether the scan keeps one thread wherever it walks: a partial of Reals that it works out by
  /// arithmetic keeps its order, where a count, an Int sum or an extreme runs in parts over the
  /// threads.
  bool keeps_one_thread(const stmt::For& scan_loop, const Scan& scan) const {
    return unit().reg(scan.partial).ty == Ty::Real &&
           !holds_expression(scan_loop.body, [&](Ex each) {
             auto call = exprs().as<ex::Call>(each);
             return call && (call->fun == Fun::Min || call->fun == Fun::Max);
           });
  }

  /// Whether the reader's work at a site is light beside the scan's chain: it calls no function
  /// of the library but the extremes, and divides no Real and takes no root. Its shares apart
  /// would each first take the partials that the scan's thread has just stored, from that
  /// thread's cache, and save less than the walk beside the scan does.
  bool light(const stmt::For& reader) const {
    return !divides(reader) && !holds_expression(reader.body, [&](Ex each) {
      auto call = exprs().as<ex::Call>(each);
      return call && call->fun != Fun::Min && call->fun != Fun::Max && call->fun != Fun::IsNan;
    });
  }

  Lanes lanes_;
  bool several_cores_;
  std::vector<Reg> joined_;
};

}  // namespace

void walk_scans_with_readers(Unit& unit, Lanes lanes) {
  Joiner joiner(unit, lanes, platform::os::usable_cores() > 1);
  std::vector<Around> around;
  joiner.join(unit.body, around);
  joiner.drop_unread();
}

}  // namespace sorvel::kernel::lower
