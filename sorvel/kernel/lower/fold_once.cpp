#include "sorvel/kernel/lower/fold_once.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/os/pool.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/order_free.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/tile_reductions.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The fewest statements that each part of a fold split in parts runs, where it has as many: its
/// own statements and the fold of its answer cost little beside them.
constexpr std::int64_t least_part_statements = 64;

/// The statements of a block at any depth, each loop's counted once.
std::int64_t statements_in(const Block& block) {
  std::int64_t count = 0;
  for_each_statement(block, [&](const Stmt&) { ++count; });
  return count;
}

/// The planes that the loop stores to, where it stores only to planes that it names by their
/// register, as the tiles of a fold, and copies, allocates and sets nothing; none otherwise.
std::optional<RegSet> stored_by(const Unit& unit, const stmt::For& loop) {
  if (holds<stmt::Copy, stmt::OutStore, stmt::OutCopy, stmt::PortSet, stmt::Return, stmt::Alloc,
            stmt::Free>(loop.body)) {
    return std::nullopt;
  }
  RegSet planes;
  bool unnamed = any_statement(loop.body, [&](const Stmt& statement) {
    const auto* store = statement.as<stmt::Store>();
    if (!store) return false;
    auto plane = unit.exprs.as<ex::R>(store->plane);
    if (plane) planes.insert(plane->reg);
    return !plane;
  });
  return unnamed ? std::nullopt : std::optional(planes);
}

/// The statements of a block that belong to a fold: from the definitions of what it folds into,
/// the scratch planes that it stores to and the checks among them, to the fold itself.
struct Span {
  std::size_t first;
  std::size_t fold;
  std::vector<Reg> folded;
  RegSet tiles;  ///< The planes that it stores to, which it alone reads.
};

class Folds : Builder {
 public:
  /// `shared` are the unit's shared loops as it stands.
  Folds(Unit& unit, const SharedLoops& shared) : Builder(unit), shared_(shared) {}

  /// Rewrites the folds of the block at `place` and of the arms of the `If`s in it, which every
  /// thread takes alike, that a shared loop follows; a fold inside another loop runs once for each
  /// of its passes, and stays. The block is walked from its end, so that the places of what is
  /// still to be walked are those of the unit as it stood.
  void rewrite(Block& block, LoopPlace& place) {
    place.push_back(0);
    for (std::size_t position = block.size(); position-- > 0;) {
      place.back() = position;
      if (scan_in_parts_as_checked(block, position)) continue;
      if (auto* branch = block[position].as<stmt::If>()) {
        for (std::size_t arm : {0, 1}) {
          place.push_back(arm);
          rewrite(arm == 0 ? branch->then : branch->otherwise, place);
          place.pop_back();
        }
        continue;
      }
      // A fold after the last shared loop, which every share would repeat whole, runs in parts
      // where it can; it never runs once, as no shared loop after it would wait for it.
      bool followed = followed_by_a_shared_loop(place);
      bring_tiles_down(block, position);
      if (std::optional<Span> fold = fold_at(block, position)) {
        if (!split(block, *fold) && followed) run_once(block, *fold);
        position = fold->first;
      } else if (std::optional<Span> scan = scan_at(block, position)) {
        if (scan_in_parts(block, *scan)) position = scan->first;
      }
    }
    place.pop_back();
  }

 private:
  bool followed_by_a_shared_loop(const LoopPlace& place) const {
    return std::ranges::any_of(shared_.statements,
                               [&](const LoopPlace& loop) { return loop > place; });
  }

  /// Moves each `Alloc` of a tile that the loop at `position` stores to, and that the statements
  /// between them leave alone, to just before the loop, among the fold's own definitions, so that
  /// each part of the fold takes a tile of its own. The loop keeps its position.
  void bring_tiles_down(Block& block, std::size_t position) const {
    const auto* loop = block[position].as<stmt::For>();
    std::optional<RegSet> stored = loop ? stored_by(unit(), *loop) : std::nullopt;
    if (!stored) return;
    for (Reg tile : *stored) {
      auto allocates = [&](const Stmt& statement) {
        const auto* alloc = statement.as<stmt::Alloc>();
        return alloc && alloc->reg == tile;
      };
      std::size_t alloc = position;
      while (alloc > 0 && !allocates(block[alloc - 1])) --alloc;
      if (alloc == 0 || alloc == position) continue;
      // What the `Alloc` reads, its count, must hold the same values at the loop.
      std::vector<Reg> counted;
      regs_in(unit().exprs, block[alloc - 1].as<stmt::Alloc>()->count, counted);
      RegSet named(counted.begin(), counted.end());
      named.insert(tile);
      RegSet tiles{tile};
      RegisterReads reads_tile(unit().exprs, tiles);
      bool touched = std::any_of(
          block.begin() + static_cast<std::ptrdiff_t>(alloc),
          block.begin() + static_cast<std::ptrdiff_t>(position), [&](const Stmt& between) {
            return any_statement(between, [&](const Stmt& inner) {
              const auto* free = inner.as<stmt::Free>();
              return (free && free->reg == tile) ||
                     std::ranges::any_of(written(inner),
                                         [&](Reg reg) { return named.contains(reg); }) ||
                     std::ranges::any_of(expressions(inner), reads_tile);
            });
          });
      if (touched) continue;
      Stmt moved = std::move(block[alloc - 1]);
      block.erase(block.begin() + static_cast<std::ptrdiff_t>(alloc - 1));
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(position - 1), std::move(moved));
    }
  }

  /// The fold that ends at `position`: a loop that folds into Real, Int or Bool registers, each
  /// defined by a `Let` among the statements just before it, which define those, allocate the
  /// planes that it stores to, or check.
  std::optional<Span> fold_at(const Block& block, std::size_t position) const {
    const auto* loop = block[position].as<stmt::For>();
    if (!loop) return std::nullopt;
    std::optional<RegSet> stored = stored_by(unit(), *loop);
    std::vector<Reg> folded = folded_into(block[position]);
    if (!stored || folded.empty() || !std::ranges::all_of(folded, [&](Reg reg) {
          Ty ty = unit().reg(reg).ty;
          return ty == Ty::Real || ty == Ty::Int || ty == Ty::Bool;
        })) {
      return std::nullopt;
    }
    RegSet undefined(folded.begin(), folded.end());
    RegSet unallocated = *stored;
    std::size_t first = position;
    while (first > 0 && !(undefined.empty() && unallocated.empty())) {
      const Stmt& before = block[first - 1];
      const auto* let = before.as<stmt::Let>();
      const auto* alloc = before.as<stmt::Alloc>();
      const auto* branch = before.as<stmt::If>();
      bool does_nothing = branch && branch->then.empty() && branch->otherwise.empty();
      if (!(let && undefined.erase(let->reg)) && !(alloc && unallocated.erase(alloc->reg)) &&
          !before.as<stmt::Check>() && !does_nothing) {
        break;
      }
      --first;
    }
    if (!undefined.empty() || !unallocated.empty()) return std::nullopt;
    // A tile that a later statement reads or writes holds more than the fold's own passes.
    RegisterReads reads_a_tile(unit().exprs, *stored);
    for (std::size_t later = position + 1; later < block.size(); ++later) {
      const auto* free = block[later].as<stmt::Free>();
      if (free && stored->contains(free->reg)) continue;
      bool touches = any_statement(block[later], [&](const Stmt& inner) {
        return std::ranges::any_of(expressions(inner), reads_a_tile);
      });
      if (touches) return std::nullopt;
    }
    return Span{first, position, std::move(folded), std::move(*stored)};
  }

  /// The value that the fold's definitions give `reg`, one of what it folds into.
  static Ex start_of(const Block& block, const Span& fold, Reg reg) {
    auto start = std::find_if(block.begin() + static_cast<std::ptrdiff_t>(fold.first),
                              block.begin() + static_cast<std::ptrdiff_t>(fold.fold),
                              [&](const Stmt& statement) {
                                const auto* let = statement.as<stmt::Let>();
                                return let && let->reg == reg;
                              });
    return start->as<stmt::Let>()->value;
  }

  /// Where the fold's answer does not hang on how its passes are grouped, runs it in parts. What
  /// the fold leaves in a register that each pass sets before it reads it, as a site that it
  /// steps, must be read nowhere else.
  bool split(Block& block, const Span& fold) {
    // On one core the parts and their fold only add to the work.
    if (platform::os::usable_cores() == 1) return false;
    const auto& loop = *block[fold.fold].as<stmt::For>();
    RegSet fresh = set_afresh(unit(), loop);
    std::vector<Reg> accumulators;
    std::vector<Ex> starts;
    std::vector<Position> positions;
    for (Reg reg : fold.folded) {
      if (fresh.contains(reg)) continue;
      if (std::optional<std::int64_t> stride = stride_of(loop, reg)) {
        positions.push_back({reg, *stride});
        fresh.insert(reg);
        continue;
      }
      accumulators.push_back(reg);
      starts.push_back(start_of(block, fold, reg));
    }
    std::erase_if(
        fresh, [&](Reg reg) { return std::ranges::find(fold.folded, reg) == fold.folded.end(); });
    if (accumulators.empty() || read_outside(loop, fresh)) return false;
    std::optional<std::vector<Combine>> combines =
        order_free_combines(unit(), loop, accumulators, starts);
    if (!combines) return false;
    run_in_parts(block, fold, *combines, positions);
    return true;
  }

  /// A register with which the passes of a fold step through a plane, as the position in a tile
  /// that a row of a box fills: each pass raises it by `stride`, so a part that starts at a later
  /// pass starts it that much further on.
  struct Position {
    Reg reg;
    std::int64_t stride;
  };

  /// What each pass of `loop` adds to `reg`, where it changes it only by adding a constant, in its
  /// body or in a loop of constant bounds there; none otherwise.
  std::optional<std::int64_t> stride_of(const stmt::For& loop, Reg reg) const {
    auto step = [&](const Stmt& statement) -> std::optional<std::int64_t> {
      const auto* assign = statement.as<stmt::Assign>();
      auto sum = assign ? unit().exprs.as<ex::Bin>(assign->value) : std::nullopt;
      auto so_far = sum ? unit().exprs.as<ex::R>(sum->left) : std::nullopt;
      auto added = sum ? unit().exprs.as<ex::I>(sum->right) : std::nullopt;
      if (!sum || sum->op != BOp::IAdd || !so_far || so_far->reg != reg || !added) {
        return std::nullopt;
      }
      return added->value;
    };
    auto changes = [&](const Stmt& statement) {
      base::SmallVector<Reg, 4> writes = written(statement);
      return std::ranges::find(writes, reg) != writes.end();
    };
    auto changed_in = [&](const Stmt& statement) {
      return any_statement(statement, base::FunctionRef<bool(const Stmt&)>(changes));
    };
    std::optional<std::int64_t> stride = 0;
    // Whether a statement that each pass makes `turns` times leaves the register alone or steps
    // it, adding what it steps by to the stride.
    auto steps_or_leaves = [&](const Stmt& statement, std::int64_t turns) {
      std::optional<std::int64_t> added = step(statement);
      if (!added) return !changed_in(statement);
      std::optional<std::int64_t> each_pass = exact(RingOp::Mul, *added, turns);
      stride = stride && each_pass ? exact(RingOp::Add, *stride, *each_pass) : std::nullopt;
      return true;
    };
    for (const Stmt& statement : loop.body) {
      const auto* inner = statement.as<stmt::For>();
      std::optional<std::int64_t> lower = inner ? folded(inner->lower) : std::nullopt;
      std::optional<std::int64_t> upper = inner ? folded(inner->upper) : std::nullopt;
      std::optional<std::int64_t> turns =
          lower && upper ? base::checked_sub(*upper, *lower) : std::nullopt;
      if (!turns) {
        if (!steps_or_leaves(statement, 1)) return std::nullopt;
        continue;
      }
      for (const Stmt& each : inner->body) {
        if (!steps_or_leaves(each, std::max<std::int64_t>(*turns, 0))) return std::nullopt;
      }
    }
    return stride;
  }

  /// The registers that say how a fold's passes are cut into parts.
  struct Parts {
    Reg count;
    Reg each;    ///< The passes of each part, but for one more in those below `longer`.
    Reg longer;  ///< Unset where `passes` is.
    /// Where the parts take `each` passes but the last, which takes what is left of these passes.
    std::optional<Reg> passes;
  };

  /// Moves the fold into a loop over its parts, which the threads share out as one that fills a
  /// plane of each part's answers, and folds those answers after it, on every thread, in the order
  /// of the parts. Each part defines what it folds into and allocates its tiles afresh. A check
  /// among the definitions that reads none of them stays before, as in `run_once`.
  void run_in_parts(Block& block, const Span& fold, const std::vector<Combine>& combines,
                    const std::vector<Position>& positions) {
    auto begin = block.begin() + static_cast<std::ptrdiff_t>(fold.first);
    auto end = block.begin() + static_cast<std::ptrdiff_t>(fold.fold) + 1;
    Block replaced;
    Block starts;
    Block definitions;
    RegSet defined;
    for (auto statement = begin; statement + 1 != end; ++statement) {
      RegisterReads reads_defined(unit().exprs, defined);
      const auto* check = statement->as<stmt::Check>();
      bool stays = check && !std::ranges::any_of(expressions(*statement), reads_defined);
      for (Reg reg : written(*statement)) defined.insert(reg);
      const auto* let = statement->as<stmt::Let>();
      if (let && std::ranges::any_of(combines, [&](const Combine& combine) {
            return combine.accumulator == let->reg;
          })) {
        starts.push_back(*statement);
      }
      (stays ? replaced : definitions).push_back(std::move(*statement));
    }
    stmt::For passes = std::move(*(end - 1)->as<stmt::For>());
    block.erase(begin, end);
    std::erase_if(block, [&](const Stmt& statement) {
      const auto* free = statement.as<stmt::Free>();
      return free && fold.tiles.contains(free->reg);
    });
    add_counts_unchecked(passes.body, combines);
    Parts parts = cut_into_parts(passes, replaced);
    std::vector<Reg> answers;
    for (const Combine& combine : combines) {
      RegDef definition = unit().reg(combine.accumulator);
      answers.push_back(reg(definition.name + "_parts", plane_of(definition.ty)));
      replaced.push_back(stmt::Alloc{answers.back(), r(parts.count)});
    }
    replaced.push_back(
        parts_loop(parts, std::move(definitions), std::move(passes), answers, combines, positions));
    for (Stmt& start : starts) replaced.push_back(std::move(start));
    Reg taken = reg("part", Ty::Int);
    Block folded = take_part(combines, answers, taken);
    add_counts_unchecked(folded, combines);
    replaced.push_back(stmt::For{taken, integer(0), r(parts.count), std::move(folded)});
    for (auto answer = answers.rbegin(); answer != answers.rend(); ++answer) {
      replaced.push_back(stmt::Free{*answer});
    }
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(fold.first),
                 std::make_move_iterator(replaced.begin()),
                 std::make_move_iterator(replaced.end()));
  }

  /// The statements that take the answers of part `taken` into the accumulators, in the order of
  /// the combines: each reads its term, and those of the accumulators chosen with it, as that
  /// part's answers, and where one reads an accumulator that a combine before it changes, as the
  /// choice of a place and its value by one comparison does, each reads the accumulators as they
  /// stood before the part.
  Block take_part(const std::vector<Combine>& combines, const std::vector<Reg>& answers,
                  Reg taken) {
    auto answer_of = [&](std::size_t answer) {
      return read_back(combines[answer].accumulator, load(r(answers[answer]), r(taken)));
    };
    Block statements;
    for (std::size_t answer = 0; answer < answers.size(); ++answer) {
      std::unordered_map<Ex, Ex> parts{{combines[answer].term, answer_of(answer)}};
      for (Reg other : combines[answer].chosen_with) {
        auto with = std::ranges::find(combines, other, &Combine::accumulator);
        auto index = static_cast<std::size_t>(with - combines.begin());
        parts.emplace(with->term, answer_of(index));
      }
      Block statement{combines[answer].statement};
      substitute(statement, parts);
      statements.push_back(std::move(statement.front()));
    }
    RegSet changed;
    bool reads_changed = false;
    for (const Stmt& statement : statements) {
      RegisterReads reads(unit().exprs, changed);
      reads_changed = reads_changed || std::ranges::any_of(expressions(statement), reads);
      for (Reg reg : written(statement)) changed.insert(reg);
    }
    if (!reads_changed) return statements;
    std::unordered_map<Ex, Ex> before;
    Block taken_in;
    for (const Combine& combine : combines) {
      RegDef definition = unit().reg(combine.accumulator);
      Reg copy = reg(definition.name + "_before", definition.ty);
      taken_in.push_back(stmt::Let{copy, r(combine.accumulator)});
      before.emplace(r(combine.accumulator), r(copy));
    }
    substitute(statements, before);
    std::ranges::move(statements, std::back_inserter(taken_in));
    return taken_in;
  }

  /// The value of `reg` as a plane of its carrier holds it: a truth as 1.0 or 0.0.
  Ex held(Reg reg) {
    if (unit().reg(reg).ty != Ty::Bool) return r(reg);
    return sel(r(reg), real(1.0), real(0.0));
  }

  /// What `held` made of a value of `reg`, read back as `sample`.
  Ex read_back(Reg reg, Ex sample) {
    if (unit().reg(reg).ty != Ty::Bool) return sample;
    return bin(BOp::Ne, sample, real(0.0));
  }

  /// Makes each checked sum of a count a plain one, which a back end may run in vector lanes: a
  /// count never leaves the Int range.
  void add_counts_unchecked(Block& block, const std::vector<Combine>& combines) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) add_counts_unchecked(*inner, combines);
      const auto* ring = statement.as<stmt::Ring>();
      if (ring && std::ranges::any_of(combines, [&](const Combine& combine) {
            return combine.counts && combine.accumulator == ring->reg;
          })) {
        statement = stmt::Assign{ring->reg, bin(BOp::IAdd, ring->left, ring->right)};
      }
    }
  }

  /// Defines, in `out`, so many parts that each thread of the largest pool may take one, where
  /// each still makes enough passes; part k of n makes ⌊length / n⌋ passes, and one more where k
  /// is below the remainder.
  ///
  /// A fold walked in strips of a tile is cut as a shared loop over its sites after it is (see
  /// `strips_of_each_part`): each part but the last takes as many strips, so that each thread takes
  /// the parts of the sites that its share of the loop then takes.
  Parts cut_into_parts(const stmt::For& passes, Block& out) {
    Parts parts{reg("fold_parts", Ty::Int), reg("part_passes", Ty::Int),
                reg("longer_parts", Ty::Int)};
    Reg length = reg("fold_passes", Ty::Int);
    Ex most = integer(static_cast<std::int64_t>(least_share_blocks));
    Ex enough = integer(std::max<std::int64_t>(
        least_part_statements / std::max<std::int64_t>(statements_in(passes.body), 1), 1));
    out.push_back(stmt::Let{length, sel(bin(BOp::ILt, passes.lower, passes.upper),
                                        bin(BOp::ISub, passes.upper, passes.lower), integer(0))});
    if (walks_in_strips(unit(), passes)) {
      // strips_of_each_part, as the unit runs: one part of one strip where there are none.
      Ex some = sel(bin(BOp::ILt, r(length), integer(1)), integer(1), r(length));
      Ex less = bin(BOp::ISub, some, integer(1));
      out.push_back(stmt::Let{parts.each, bin(BOp::IAdd, bin(BOp::IDiv, less, most), integer(1))});
      out.push_back(
          stmt::Let{parts.count, bin(BOp::IAdd, bin(BOp::IDiv, less, r(parts.each)), integer(1))});
      parts.passes = length;
      return parts;
    }
    Ex asked = bin(BOp::IAdd, bin(BOp::IDiv, r(length), enough), integer(1));
    out.push_back(stmt::Let{parts.count, sel(bin(BOp::ILt, asked, most), asked, most)});
    out.push_back(stmt::Let{parts.each, bin(BOp::IDiv, r(length), r(parts.count))});
    out.push_back(stmt::Let{parts.longer, bin(BOp::IRem, r(length), r(parts.count))});
    return parts;
  }

  /// The passes that the parts before part `index` make, and the passes of that part.
  std::pair<Ex, Ex> part_passes(const Parts& parts, Reg index) {
    if (parts.passes) {
      Ex before = bin(BOp::IMul, r(index), r(parts.each));
      Ex left = bin(BOp::ISub, r(*parts.passes), before);
      return {before, sel(bin(BOp::ILt, left, r(parts.each)), left, r(parts.each))};
    }
    Ex below = bin(BOp::ILt, r(index), r(parts.longer));
    Ex before = bin(BOp::IAdd, bin(BOp::IMul, r(index), r(parts.each)),
                    sel(below, r(index), r(parts.longer)));
    return {before, bin(BOp::IAdd, r(parts.each), sel(below, integer(1), integer(0)))};
  }

  /// The loop over the parts, each of which makes its passes after the fold's `definitions`, with
  /// each of the `positions` moved on past the passes of the parts before, and stores what it
  /// folded to its place in `answers`.
  Stmt parts_loop(const Parts& parts, Block definitions, stmt::For passes,
                  const std::vector<Reg>& answers, const std::vector<Combine>& combines,
                  const std::vector<Position>& positions) {
    Reg index = reg("part", Ty::Int);
    Reg first = reg("part_first", Ty::Int);
    auto [before, length] = part_passes(parts, index);
    Block body{stmt::Let{first, bin(BOp::IAdd, passes.lower, before)}};
    std::vector<Reg> tiles;
    for (Stmt& statement : definitions) {
      if (const auto* tile = statement.as<stmt::Alloc>()) tiles.push_back(tile->reg);
      body.push_back(std::move(statement));
    }
    for (const Position& position : positions) {
      Ex passed = bin(BOp::IMul, before, integer(position.stride));
      body.push_back(stmt::Assign{position.reg, bin(BOp::IAdd, r(position.reg), passed)});
    }
    body.push_back(stmt::For{passes.variable, r(first), bin(BOp::IAdd, r(first), length),
                             std::move(passes.body)});
    for (std::size_t answer = 0; answer < answers.size(); ++answer) {
      body.push_back(stmt::Store{r(answers[answer]), r(index), held(combines[answer].accumulator)});
    }
    for (auto tile = tiles.rbegin(); tile != tiles.rend(); ++tile) {
      body.push_back(stmt::Free{*tile});
    }
    return stmt::For{index, integer(0), r(parts.count), std::move(body)};
  }

  /// The scan that ends at `position`: a fold, as `fold_at` takes one, that stores each value it
  /// folds to one plane at the top level of its body, which a later statement reads, and which
  /// the statements before it allocate and store its start to.
  std::optional<Span> scan_at(const Block& block, std::size_t position) const {
    const auto* loop = block[position].as<stmt::For>();
    if (!loop) return std::nullopt;
    std::optional<RegSet> stored = stored_by(unit(), *loop);
    std::vector<Reg> folded = folded_into(block[position]);
    if (!stored || stored->size() != 1 || folded.empty() ||
        !std::ranges::all_of(folded, [&](Reg reg) {
          return unit().reg(reg).ty == Ty::Real || unit().reg(reg).ty == Ty::Int;
        })) {
      return std::nullopt;
    }
    Reg plane = *stored->begin();
    // Each pass stores at the top level of its body, and reads nothing that the scan stored.
    RegSet planes{plane};
    RegisterReads reads_plane(unit().exprs, planes);
    bool nested = std::ranges::any_of(loop->body, [&](const Stmt& statement) {
      return !statement.as<stmt::Store>() && any_statement(statement, [&](const Stmt& inner) {
        return inner.as<stmt::Store>() != nullptr;
      });
    });
    bool reads_itself = any_statement(loop->body, [&](const Stmt& statement) {
      const auto* store = statement.as<stmt::Store>();
      if (store) return reads_plane(store->index) || reads_plane(store->value);
      return std::ranges::any_of(expressions(statement), reads_plane);
    });
    if (nested || reads_itself) return std::nullopt;
    RegSet undefined(folded.begin(), folded.end());
    bool allocated = false;
    std::size_t first = position;
    while (first > 0 && !(undefined.empty() && allocated)) {
      const Stmt& before = block[first - 1];
      const auto* let = before.as<stmt::Let>();
      const auto* alloc = before.as<stmt::Alloc>();
      const auto* store = before.as<stmt::Store>();
      auto target = store ? unit().exprs.as<ex::R>(store->plane) : std::nullopt;
      bool starts = !allocated && target && target->reg == plane;
      if (alloc && alloc->reg == plane) {
        allocated = true;
      } else if (!(let && undefined.erase(let->reg)) && !starts && !checks_only(before)) {
        break;
      }
      --first;
    }
    if (!undefined.empty() || !allocated) return std::nullopt;
    bool read_later = false;
    for (std::size_t later = position + 1; later < block.size(); ++later) {
      const auto* free = block[later].as<stmt::Free>();
      if (free && free->reg == plane) break;
      bool writes = any_statement(block[later], [&](const Stmt& inner) {
        std::optional<Reg> written = plane_stored(inner);
        return written == plane || inner.as<stmt::Copy>() != nullptr;
      });
      if (writes) return std::nullopt;
      read_later = read_later || any_statement(block[later], [&](const Stmt& inner) {
                     return std::ranges::any_of(expressions(inner), reads_plane);
                   });
    }
    if (!read_later) return std::nullopt;
    return Span{first, position, std::move(folded), std::move(*stored)};
  }

  /// A scan that stands in two versions, one for where the planes lie in their spans, runs in
  /// parts as the version that checks, where it can: the threads then share it, where the other
  /// would run whole on one, and its parts add plainly all the same. The statements that follow it
  /// keep their two versions after it. `position` then stands at the first of the statements that
  /// replace it.
  bool scan_in_parts_as_checked(Block& block, std::size_t& position) {
    const auto* branch = block[position].as<stmt::If>();
    if (!branch || branch->then.empty() || branch->otherwise.empty() ||
        !branch->then.front().as<stmt::For>() || !branch->otherwise.front().as<stmt::For>()) {
      return false;
    }
    std::vector<Reg> tested;
    regs_in(unit().exprs, branch->condition, tested);
    if (!tested.empty()) return false;
    // The statements after the scan keep their two versions: the values that the scan stores
    // are the same whichever version makes them.
    Stmt versions = block[position];
    auto& arms = *block[position].as<stmt::If>();
    Stmt checked = std::move(arms.otherwise.front());
    arms.then.erase(arms.then.begin());
    arms.otherwise.erase(arms.otherwise.begin());
    bool rest = !arms.then.empty() || !arms.otherwise.empty();
    if (rest) {
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(position), std::move(checked));
    } else {
      block[position] = std::move(checked);
    }
    if (std::optional<Span> scan = scan_at(block, position); scan && scan_in_parts(block, *scan)) {
      position = scan->first;
      return true;
    }
    if (rest) block.erase(block.begin() + static_cast<std::ptrdiff_t>(position));
    block[position] = std::move(versions);
    return false;
  }

  /// Whether the statement only checks, as a `Check` does, or a branch whose arms only check.
  static bool checks_only(const Stmt& statement) {
    if (statement.as<stmt::Check>()) return true;
    const auto* branch = statement.as<stmt::If>();
    return branch && std::ranges::all_of(branch->then, checks_only) &&
           std::ranges::all_of(branch->otherwise, checks_only);
  }

  std::optional<Reg> plane_stored(const Stmt& statement) const {
    const auto* store = statement.as<stmt::Store>();
    auto plane = store ? unit().exprs.as<ex::R>(store->plane) : std::nullopt;
    return plane ? std::optional(plane->reg) : std::nullopt;
  }

  /// Runs a scan whose answer does not hang on how its passes are grouped in two passes over its
  /// parts, which the threads share out: the first folds each part from the start to its answer,
  /// every thread then folds those in order to the value that each part starts from, and the
  /// second scans each part from there and stores its values, the start by the first part. What
  /// the scan leaves in its accumulators is then the fold of all the parts.
  bool scan_in_parts(Block& block, const Span& scan) {
    // On one core the first pass only adds to the work.
    if (platform::os::usable_cores() == 1) return false;
    const auto& loop = *block[scan.fold].as<stmt::For>();
    RegSet fresh = set_afresh(unit(), loop);
    std::vector<Reg> accumulators;
    std::vector<Ex> starts;
    for (Reg reg : scan.folded) {
      if (fresh.contains(reg)) continue;
      accumulators.push_back(reg);
      starts.push_back(start_of(block, scan, reg));
    }
    std::erase_if(
        fresh, [&](Reg reg) { return std::ranges::find(scan.folded, reg) == scan.folded.end(); });
    if (accumulators.empty() || read_outside(loop, fresh)) return false;
    Reg plane = *scan.tiles.begin();
    // The first pass: the scan's loop with none of its stores, which folds each part to its answer.
    stmt::For folds{loop.variable, loop.lower, loop.upper, {}};
    for (const Stmt& statement : loop.body) {
      if (plane_stored(statement) != plane) folds.body.push_back(statement);
    }
    std::vector<Ex> part_starts = sum_plainly(folds.body, accumulators, starts);
    merge_folded_values(folds.body, accumulators);
    std::optional<std::vector<Combine>> combines =
        order_free_combines(unit(), folds, accumulators, part_starts);
    if (!combines) return false;
    RegSet folded(accumulators.begin(), accumulators.end());
    // A definition worked out from a start would take another value in the first pass, whose
    // sums start from 0; only the store of the start reads one.
    RegisterReads reads_folded(unit().exprs, folded);
    for (std::size_t at = scan.first; at < scan.fold; ++at) {
      if (plane_stored(block[at]) == plane) continue;
      if (any_statement(block[at], [&](const Stmt& inner) {
            return std::ranges::any_of(expressions(inner), reads_folded);
          })) {
        return false;
      }
    }
    bool kept = read_outside(loop, folded);

    auto begin = block.begin() + static_cast<std::ptrdiff_t>(scan.first);
    auto end = block.begin() + static_cast<std::ptrdiff_t>(scan.fold) + 1;
    Block replaced;
    Block start_lets;
    Block definitions;
    Block first_stores;
    std::optional<Stmt> alloc;
    RegSet defined;
    for (auto statement = begin; statement + 1 != end; ++statement) {
      RegisterReads reads_defined(unit().exprs, defined);
      bool stays = checks_only(*statement) && !any_statement(*statement, [&](const Stmt& inner) {
                     return std::ranges::any_of(expressions(inner), reads_defined);
                   });
      for (Reg reg : written(*statement)) defined.insert(reg);
      const auto* let = statement->as<stmt::Let>();
      if (statement->as<stmt::Alloc>()) {
        alloc = std::move(*statement);
      } else if (statement->as<stmt::Store>()) {
        first_stores.push_back(std::move(*statement));
      } else if (stays) {
        replaced.push_back(std::move(*statement));
      } else if (let && folded.contains(let->reg)) {
        start_lets.push_back(*statement);
        definitions.push_back(std::move(*statement));
      } else {
        definitions.push_back(std::move(*statement));
      }
    }
    stmt::For passes = std::move(*(end - 1)->as<stmt::For>());
    block.erase(begin, end);
    add_counts_unchecked(passes.body, *combines);
    Parts parts = cut_into_parts(passes, replaced);

    add_counts_unchecked(folds.body, *combines);
    std::vector<Reg> answers;
    std::vector<Reg> carries;
    for (const Combine& combine : *combines) {
      RegDef definition = unit().reg(combine.accumulator);
      answers.push_back(reg(definition.name + "_parts", plane_of(definition.ty)));
      carries.push_back(reg(definition.name + "_carries", plane_of(definition.ty)));
      replaced.push_back(stmt::Alloc{answers.back(), r(parts.count)});
    }
    Block part_definitions = definitions;
    for (Stmt& statement : part_definitions) {
      auto* let = statement.as<stmt::Let>();
      auto found = let ? std::ranges::find(accumulators, let->reg) : accumulators.end();
      if (found != accumulators.end()) {
        let->value = part_starts[static_cast<std::size_t>(found - accumulators.begin())];
      }
    }
    replaced.push_back(
        parts_loop(parts, std::move(part_definitions), std::move(folds), answers, *combines, {}));

    // The answers folded in order, each part's start kept before its answer is taken in.
    for (Stmt& start : start_lets) replaced.push_back(std::move(start));
    for (Reg carry : carries) replaced.push_back(stmt::Alloc{carry, r(parts.count)});
    Reg taken = reg("part", Ty::Int);
    Block carried;
    for (std::size_t answer = 0; answer < answers.size(); ++answer) {
      carried.push_back(stmt::Store{r(carries[answer]), r(taken), r(accumulators[answer])});
    }
    std::ranges::move(take_part(*combines, answers, taken), std::back_inserter(carried));
    add_counts_unchecked(carried, *combines);
    replaced.push_back(stmt::For{taken, integer(0), r(parts.count), std::move(carried)});
    std::vector<Reg> wholes;
    for (Reg accumulator : accumulators) {
      RegDef definition = unit().reg(accumulator);
      wholes.push_back(reg(definition.name + "_whole", definition.ty));
      if (kept) replaced.push_back(stmt::Let{wholes.back(), r(accumulator)});
    }

    // The second pass: each part scans from the value carried to it.
    replaced.push_back(std::move(*alloc));
    Reg index = reg("part", Ty::Int);
    for (Stmt& statement : definitions) {
      auto* let = statement.as<stmt::Let>();
      auto found = let ? std::ranges::find(accumulators, let->reg) : accumulators.end();
      if (found == accumulators.end()) continue;
      let->value =
          load(r(carries[static_cast<std::size_t>(found - accumulators.begin())]), r(index));
    }
    replaced.push_back(scan_loop(parts, index, std::move(definitions), std::move(first_stores),
                                 std::move(passes)));
    if (kept) {
      for (std::size_t each = 0; each < accumulators.size(); ++each) {
        replaced.push_back(stmt::Let{accumulators[each], r(wholes[each])});
      }
    }
    for (auto carry = carries.rbegin(); carry != carries.rend(); ++carry) {
      replaced.push_back(stmt::Free{*carry});
    }
    for (auto answer = answers.rbegin(); answer != answers.rend(); ++answer) {
      replaced.push_back(stmt::Free{*answer});
    }
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(scan.first),
                 std::make_move_iterator(replaced.begin()),
                 std::make_move_iterator(replaced.end()));
    return true;
  }

  /// Makes each checked sum of Ints into an accumulator of a scan's first pass a plain one from 0,
  /// and answers the start of each accumulator's parts. A part's answer then wraps as a ring does,
  /// so a part may pass the Int range where the whole sum does not, and the parts' answers added
  /// plainly to the start give each part's start where the sum so far lies within the range;
  /// where it first leaves it, the second pass, checked as written, fails at that very pass.
  std::vector<Ex> sum_plainly(Block& body, std::span<const Reg> accumulators,
                              std::span<const Ex> starts) {
    std::vector<Ex> part_starts(starts.begin(), starts.end());
    for (Stmt& statement : body) {
      const auto* ring = statement.as<stmt::Ring>();
      auto so_far = ring ? unit().exprs.as<ex::R>(ring->left) : std::nullopt;
      auto found = so_far ? std::ranges::find(accumulators, so_far->reg) : accumulators.end();
      if (!ring || ring->op != RingOp::Add || found == accumulators.end() ||
          (!ring->declare && ring->reg != so_far->reg)) {
        continue;
      }
      part_starts[static_cast<std::size_t>(found - accumulators.begin())] = integer(0);
      Ex sum = bin(BOp::IAdd, ring->left, ring->right);
      if (ring->declare) {
        statement = stmt::Let{ring->reg, sum};
      } else {
        statement = stmt::Assign{ring->reg, sum};
      }
    }
    return part_starts;
  }

  /// Puts the value of a `Let` that only the next statement reads, an `Assign` to an accumulator,
  /// in its place, as a scan's body defines what it folds before it stores it as well.
  void merge_folded_values(Block& body, std::span<const Reg> accumulators) {
    for (std::size_t at = 0; at + 1 < body.size();) {
      const auto* let = body[at].as<stmt::Let>();
      auto* assign = body[at + 1].as<stmt::Assign>();
      auto value = assign ? unit().exprs.as<ex::R>(assign->value) : std::nullopt;
      if (!let || !value || value->reg != let->reg ||
          std::ranges::find(accumulators, assign->reg) == accumulators.end()) {
        ++at;
        continue;
      }
      RegSet defined{let->reg};
      RegisterReads reads(unit().exprs, defined);
      bool elsewhere = false;
      for (std::size_t other = 0; other < body.size(); ++other) {
        if (other == at + 1) continue;
        elsewhere = elsewhere || any_statement(body[other], [&](const Stmt& inner) {
                      return std::ranges::any_of(expressions(inner), reads);
                    });
      }
      if (elsewhere) {
        ++at;
        continue;
      }
      assign->value = let->value;
      body.erase(body.begin() + static_cast<std::ptrdiff_t>(at));
      // The `Let` before may now be the one that only the `Assign` reads.
      if (at > 0) --at;
    }
  }

  /// The loop over the parts of a scan, each of which makes its passes from the value carried to
  /// it, after the scan's `definitions`, which read the part's `index`; the first part also makes
  /// the `first_stores`, of the scan's start.
  Stmt scan_loop(const Parts& parts, Reg index, Block definitions, Block first_stores,
                 stmt::For passes) {
    Reg first = reg("part_first", Ty::Int);
    auto [before, length] = part_passes(parts, index);
    Block body{stmt::Let{first, bin(BOp::IAdd, passes.lower, before)}};
    for (Stmt& statement : definitions) body.push_back(std::move(statement));
    if (!first_stores.empty()) {
      body.push_back(stmt::If{bin(BOp::IEq, r(index), integer(0)), std::move(first_stores), {}});
    }
    body.push_back(stmt::For{passes.variable, r(first), bin(BOp::IAdd, r(first), length),
                             std::move(passes.body)});
    return stmt::For{index, integer(0), r(parts.count), std::move(body)};
  }

  /// Whether a statement of the unit other than those of `loop`, or its answer, reads one of
  /// `regs`.
  bool read_outside(const stmt::For& loop, const RegSet& regs) const {
    if (regs.empty()) return false;
    std::unordered_set<const Stmt*> inside;
    for_each_statement(loop.body, [&](const Stmt& statement) { inside.insert(&statement); });
    RegisterReads reads(unit().exprs, regs);
    return any_statement(unit().body,
                         [&](const Stmt& statement) {
                           return !inside.contains(&statement) &&
                                  statement.as<stmt::For>() != &loop &&
                                  std::ranges::any_of(expressions(statement), reads);
                         }) ||
           std::ranges::any_of(answer_expressions(unit()), reads);
  }

  /// Moves the fold into a loop of one pass, which frees its tiles and stores each folded value to
  /// a plane of its own, and defines the folded registers again after it from those planes. A
  /// check among its definitions that reads none of them stays before that loop, on every thread,
  /// since what comes after the loop may rest on it.
  void run_once(Block& block, const Span& fold) {
    auto begin = block.begin() + static_cast<std::ptrdiff_t>(fold.first);
    auto end = block.begin() + static_cast<std::ptrdiff_t>(fold.fold) + 1;
    RegSet defined;
    Block replaced;
    Block once;
    for (auto statement = begin; statement != end; ++statement) {
      RegisterReads reads_defined(unit().exprs, defined);
      const auto* check = statement->as<stmt::Check>();
      bool stays = check && !std::ranges::any_of(expressions(*statement), reads_defined);
      for (Reg reg : written(*statement)) defined.insert(reg);
      (stays ? replaced : once).push_back(std::move(*statement));
    }
    block.erase(begin, end);
    std::erase_if(block, [&](const Stmt& statement) {
      const auto* free = statement.as<stmt::Free>();
      return free && fold.tiles.contains(free->reg);
    });
    std::vector<Reg> tiles;
    for (const Stmt& statement : once) {
      if (const auto* tile = statement.as<stmt::Alloc>()) tiles.push_back(tile->reg);
    }
    for (auto tile = tiles.rbegin(); tile != tiles.rend(); ++tile)
      once.push_back(stmt::Free{*tile});
    std::vector<Reg> planes;
    for (Reg value : fold.folded) {
      RegDef definition = unit().reg(value);
      planes.push_back(reg(definition.name + "_once", plane_of(definition.ty)));
      once.push_back(stmt::Store{r(planes.back()), integer(0), held(value)});
    }
    for (Reg plane : planes) replaced.push_back(stmt::Alloc{plane, integer(1)});
    replaced.push_back(stmt::For{reg("once", Ty::Int), integer(0), integer(1), std::move(once)});
    for (std::size_t each = 0; each < fold.folded.size(); ++each) {
      replaced.push_back(stmt::Let{
          fold.folded[each], read_back(fold.folded[each], load(r(planes[each]), integer(0)))});
    }
    for (auto plane = planes.rbegin(); plane != planes.rend(); ++plane) {
      replaced.push_back(stmt::Free{*plane});
    }
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(fold.first),
                 std::make_move_iterator(replaced.begin()),
                 std::make_move_iterator(replaced.end()));
  }

  const SharedLoops& shared_;
};

}  // namespace

void fold_once(Unit& unit) {
  SharedLoops before = shared_loops(unit);
  if (before.statements.empty() || !before.repeats()) return;
  Unit rewritten = unit;
  LoopPlace place;
  Folds(rewritten, before).rewrite(rewritten.body, place);
  // Where the loops of one pass would not be shared with the others, every thread would still
  // run them whole.
  SharedLoops after = shared_loops(rewritten);
  if (after.statements.size() <= before.statements.size()) return;
  unit = std::move(rewritten);
}

}  // namespace sorvel::kernel::lower
