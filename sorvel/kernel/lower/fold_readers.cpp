#include "sorvel/kernel/lower/fold_readers.h"

#include <algorithm>
#include <unordered_map>

#include "sorvel/kernel/lower/fold_constants.h"
#include "sorvel/kernel/lower/make_serial.h"
#include "sorvel/kernel/lower/site_loops.h"
#include "sorvel/kernel/lower/unroll.h"

namespace sorvel::kernel::lower {
namespace {

/// A loop after the fold that reads its values at its own site.
struct Reader {
  std::size_t at;
  /// The reads of its site: its variable, and a box's axis and coordinate.
  std::vector<Ex> site_reads;
};

/// What the fold at `loop` hands to its readers.
struct Trajectory {
  std::size_t loop;
  std::size_t first_seed;  ///< The stores of the seed stand from here up to the loop.
  std::unordered_map<Reg, Ex> seeds;
  std::unordered_map<Reg, Ex> values;  ///< What each pass stores, read after its assignments.
  std::vector<Reader> readers;
  std::vector<std::size_t> before;  ///< The statements among the readers that go before the loop.
  std::vector<std::size_t> following;  ///< Those that read what a reader works out.
  RegSet read;                         ///< The fold's planes, and those of its readers.
  std::size_t end;                     ///< Past the last reader.
};

class FoldReaders : SiteLoops {
 public:
  explicit FoldReaders(Unit& unit) : SiteLoops(unit) { learn_definitions(); }

  void fuse_in(Block& block) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) fuse_in(*inner);
    }
    for (std::size_t at = 0; at < block.size(); ++at) {
      std::optional<Trajectory> trajectory = trajectory_at(block, at);
      if (!trajectory) continue;
      std::size_t checks = size_checks(block, trajectory->first_seed, planes_of(trajectory->seeds));
      trajectory = trajectory_at(block, at + checks);
      if (trajectory) at = fuse(block, *trajectory);
    }
  }

 private:
  static RegSet planes_of(const std::unordered_map<Reg, Ex>& values) {
    RegSet planes;
    for (const auto& [plane, value] : values) planes.insert(plane);
    return planes;
  }

  /// The assignments that end a pass, each of a register to its next value.
  static std::unordered_map<Ex, Ex> assigned_at_end(Builder& build, const Block& body) {
    std::unordered_map<Ex, Ex> assigned;
    for (std::size_t at = first_assignment_at_end(body); at < body.size(); ++at) {
      if (const auto* assign = body[at].as<stmt::Assign>())
        assigned.emplace(build.r(assign->reg), assign->value);
    }
    return assigned;
  }

  /// Where the assignments before the stores at the end of a pass begin.
  static std::size_t first_assignment_at_end(const Block& body) {
    std::size_t at = body.size();
    while (at > 0 && body[at - 1].as<stmt::Store>()) --at;
    while (at > 0 && body[at - 1].as<stmt::Assign>()) --at;
    return at;
  }

  std::optional<Trajectory> trajectory_at(Block& block, std::size_t at) {
    auto* loop = block[at].as<stmt::For>();
    if (!loop || loop->lower != integer(0)) return std::nullopt;
    Ex position = bin(BOp::IAdd, r(loop->variable), integer(1));
    std::optional<std::unordered_map<Reg, Ex>> values =
        stored(loop->body, position, allocated_before(block, at));
    if (!values) return std::nullopt;
    Trajectory trajectory{.loop = at, .first_seed = at - std::min(at, values->size())};
    for (std::size_t seed = trajectory.first_seed; seed < at; ++seed) {
      const auto* store = block[seed].as<stmt::Store>();
      auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
      if (!plane || !values->contains(plane->reg) || store->index != integer(0)) {
        return std::nullopt;
      }
      trajectory.seeds.emplace(plane->reg, store->value);
    }
    if (trajectory.seeds.size() != values->size()) return std::nullopt;
    std::unordered_map<Ex, Ex> assigned = assigned_at_end(*this, loop->body);
    std::unordered_map<Ex, Ex> done;
    for (const auto& [plane, value] : *values)
      trajectory.values.emplace(plane, substituted(value, assigned, done));
    trajectory.read = planes_of(*values);
    if (!take_readers(block, trajectory, bin(BOp::IAdd, loop->upper, integer(1)))) {
      return std::nullopt;
    }
    return trajectory;
  }

  /// The reads of a loop's own site, where it is a reader over `count` sites.
  std::optional<std::vector<Ex>> site_reads(const Stmt& statement, Ex count) {
    std::optional<std::vector<Ex>> reads;
    Ex sites = count;
    if (const auto* map = statement.as<stmt::MapFor>()) {
      reads = {r(map->variable)};
      sites = map->count;
    } else if (const auto* map = statement.as<stmt::MapReduce>()) {
      reads = {r(map->variable)};
      sites = map->count;
    } else if (const auto* box = statement.as<stmt::MapBox>();
               box && box->axes.size() == 1 && box->axes.front().range.start == integer(0)) {
      const stmt::MapBox::LoopAxis& axis = box->axes.front();
      reads = {r(box->site), r(axis.variable), r(axis.coordinate)};
      sites = box->count;
    }
    if (!reads || !same_count(sites, count)) return std::nullopt;
    return reads;
  }

  bool same_count(Ex one, Ex other) {
    std::optional<std::int64_t> known = folded(resolved(one));
    return resolved(one) == resolved(other) || (known && known == folded(resolved(other)));
  }

  /// Whether every read of the planes in `reader` is a sample at its own site.
  bool reads_at_site(const Stmt& reader, const RegSet& planes, Ex site) {
    return !any_statement(reader, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return !read_only_at(expression, planes, site);
      });
    });
  }

  /// Gathers the readers of the trajectory and the statements among them, where they may all
  /// take their samples from the fold's passes.
  bool take_readers(Block& block, Trajectory& trajectory, Ex count) {
    const Stmt& loop = block[trajectory.loop];
    RegSet written_by_loop = written_within(loop);
    for (Reg plane : trajectory.read) written_by_loop.erase(plane);
    // The first failure stays the first where at most one of the loop and its readers can fail,
    // and nothing that can fail goes before them.
    bool one_fails = can_fail(loop);
    RegSet taken;
    RegSet followed;
    std::size_t at = trajectory.loop + 1;
    for (; mentioned_from(block, at, trajectory.read); ++at) {
      const Stmt& statement = block[at];
      RegSet own = registers(statement);
      if (const auto* free = statement.as<stmt::Free>();
          free && trajectory.read.contains(free->reg))
        return false;
      if (!mentions(statement, trajectory.read)) {
        if (meet(own, written_by_loop) || meet(own, followed)) return false;
        if (meet(own, taken)) {
          if (!movable(statement) || can_fail(statement)) return false;
          trajectory.following.push_back(at);
          RegSet defines = defined(statement);
          followed.insert(defines.begin(), defines.end());
          continue;
        }
        if (!movable(statement) || (one_fails && can_fail(statement) && !passes(statement)))
          return false;
        trajectory.before.push_back(at);
        continue;
      }
      std::optional<std::vector<Ex>> reads = site_reads(statement, count);
      if (!reads || !reads_at_site(statement, trajectory.read, reads->front())) return false;
      if (meet(own, written_by_loop) || meet(own, followed)) return false;
      if (can_fail(statement)) {
        if (one_fails) return false;
        one_fails = true;
      }
      if (const Block* body = reader_body(statement)) {
        if (!copyable(*body)) return false;
        std::optional<std::unordered_map<Reg, Ex>> samples =
            stored(*body, reads->front(), allocated_before(block, at));
        if (!samples) return false;
        for (const auto& [plane, value] : *samples) trajectory.read.insert(plane);
      }
      RegSet works_out = written_within(statement);
      taken.insert(works_out.begin(), works_out.end());
      trajectory.readers.push_back({at, *std::move(reads)});
    }
    trajectory.end = at;
    return !trajectory.readers.empty() && !answers_any(trajectory.read);
  }

  /// Whether the statement is a check of constants that holds, such as that a trajectory of a
  /// known length has a site.
  bool passes(const Stmt& statement) {
    const auto* check = statement.as<stmt::Check>();
    if (!check) return false;
    base::SmallVector<Ex, 3> parts;
    for (Ex operand : operands(exprs()[check->condition])) parts.push_back(resolved(operand));
    return constant_value(unit(), with_operands(check->condition, parts)) == 1;
  }

  static const Block* reader_body(const Stmt& statement) {
    if (const auto* map = statement.as<stmt::MapFor>()) return &map->body;
    if (const auto* box = statement.as<stmt::MapBox>()) return &box->body;
    return nullptr;
  }

  bool mentioned_from(const Block& block, std::size_t from, const RegSet& planes) const {
    for (std::size_t at = from; at < block.size(); ++at) {
      bool frees = block[at].as<stmt::Free>() != nullptr;
      if (!frees && mentions(block[at], planes)) return true;
    }
    return false;
  }

  /// A reader's work at the site `position`, where each plane in `samples` holds its value there:
  /// what it stores at that site joins `samples` instead.
  Block work_at(Block& block, const Reader& reader, Ex position, const RegSet& planes,
                std::unordered_map<Reg, Ex>& samples, bool fresh) {
    Stmt& statement = block[reader.at];
    Block work = statement.as<stmt::MapReduce>()
                     ? take_site(unit(), *statement.as<stmt::MapReduce>())
                     : *reader_body(statement);
    Replacements replace;
    for (Ex read : reader.site_reads) replace.emplace(read, position);
    for (const auto& [plane, value] : samples)
      replace.emplace(load(r(plane), reader.site_reads.front()), value);
    if (fresh) {
      work = copied(unit(), work, replace);
    } else {
      substitute(work, replace);
    }
    if (std::optional<std::unordered_map<Reg, Ex>> own = stored(work, position, planes)) {
      samples.insert(own->begin(), own->end());
      std::erase_if(work,
                    [&](const Stmt& inner) { return stores_at_site(inner, position, planes); });
    }
    return work;
  }

  /// Rebuilds the block with the readers' work in the fold, and answers where to go on.
  std::size_t fuse(Block& block, Trajectory& trajectory) {
    auto& loop = *block[trajectory.loop].as<stmt::For>();
    Ex position = bin(BOp::IAdd, r(loop.variable), integer(1));
    std::erase_if(loop.body, [&](const Stmt& statement) {
      return stores_at_site(statement, position, trajectory.read);
    });
    Block first;
    Block passes;
    std::unordered_map<Reg, Ex> at_seed = trajectory.seeds;
    std::unordered_map<Reg, Ex> at_pass = trajectory.values;
    for (const Reader& reader : trajectory.readers) {
      for (Stmt& statement : work_at(block, reader, integer(0), trajectory.read, at_seed, true))
        first.push_back(std::move(statement));
      for (Stmt& statement : work_at(block, reader, position, trajectory.read, at_pass, false))
        passes.push_back(std::move(statement));
    }
    std::size_t ending = first_assignment_at_end(loop.body);
    loop.body.insert(loop.body.begin() + static_cast<std::ptrdiff_t>(ending),
                     std::make_move_iterator(passes.begin()),
                     std::make_move_iterator(passes.end()));

    auto made = [&](const Stmt& statement) {
      const auto* alloc = statement.as<stmt::Alloc>();
      const auto* free = statement.as<stmt::Free>();
      return (alloc && trajectory.read.contains(alloc->reg)) ||
             (free && trajectory.read.contains(free->reg));
    };
    Block fused;
    for (std::size_t at = 0; at < trajectory.first_seed; ++at) {
      if (!made(block[at])) fused.push_back(std::move(block[at]));
    }
    for (std::size_t at : trajectory.before) {
      if (!made(block[at])) fused.push_back(std::move(block[at]));
    }
    for (Stmt& statement : first) fused.push_back(std::move(statement));
    fused.push_back(std::move(block[trajectory.loop]));
    std::size_t next = fused.size();
    for (std::size_t at : trajectory.following) fused.push_back(std::move(block[at]));
    for (std::size_t at = trajectory.end; at < block.size(); ++at) {
      if (!made(block[at])) fused.push_back(std::move(block[at]));
    }
    block = std::move(fused);
    learn_definitions();
    return next - 1;
  }
};

}  // namespace

void fuse_fold_readers(Unit& unit) { FoldReaders(unit).fuse_in(unit.body); }

}  // namespace sorvel::kernel::lower
