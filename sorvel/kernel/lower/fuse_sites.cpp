#include "sorvel/kernel/lower/fuse_sites.h"

#include <algorithm>
#include <unordered_map>

#include "sorvel/kernel/lower/fuse_paintings.h"
#include "sorvel/kernel/lower/make_serial.h"
#include "sorvel/kernel/lower/site_loops.h"
#include "sorvel/kernel/lower/tile_reductions.h"
#include "sorvel/kernel/lower/unroll.h"

namespace sorvel::kernel::lower {
namespace {

/// A loop that may read them at its own.
struct Consumer {
  Reg variable;
  Ex count;
};

std::optional<Consumer> consumer_of(const Stmt& statement) {
  if (const auto* map = statement.as<stmt::MapFor>()) return Consumer{map->variable, map->count};
  if (const auto* map = statement.as<stmt::MapReduce>()) {
    return Consumer{map->variable, map->count};
  }
  if (const auto* map = statement.as<stmt::MapArg>()) return Consumer{map->variable, map->count};
  return std::nullopt;
}

class Fusion : SiteLoops {
 public:
  Fusion(Unit& unit, Reductions reductions) : SiteLoops(unit), reductions_(reductions) {}

  /// `in_quiet_loop` says that the block is the body of a counted loop that does not fail by site.
  void fuse_in(Block& block, bool in_quiet_loop) {
    for (Stmt& statement : block) {
      bool quiet = counted_loop(statement) && !fails_by_site(statement);
      for (Block* inner : blocks(statement)) fuse_in(*inner, quiet);
    }
    for (std::size_t at = 0; at < block.size();) at = fuse_at(block, at, in_quiet_loop);
  }

 private:
  /// What the consumer does at one site, reading its own variable.
  Block site_work(Stmt& consumer) {
    if (auto* map = consumer.as<stmt::MapFor>()) return std::move(map->body);
    if (const auto* map = consumer.as<stmt::MapReduce>()) return take_site(unit(), *map);
    return take_site(unit(), *consumer.as<stmt::MapArg>());
  }

  /// A producer and its consumer, which may be fused.
  struct Pair {
    std::size_t producer;
    std::size_t consumer;
    std::unordered_map<Reg, Ex> values;  ///< What the producer stores in each plane.
    RegSet planes;
    Ex site;   ///< The producer's.
    Ex index;  ///< The consumer's.
    /// The producer's failures go before it, so that those of the statements that come before it
    /// in the fused form, and of the consumer, still come after them.
    bool hoists;
    /// Even so, a fused form would fail first where the two did not: only written out, with
    /// every site of the producer before the consumer, may they lose their planes.
    bool reorders;
  };

  /// The producer at `at` and its consumer, when the two may be fused.
  std::optional<Pair> pair_at(Block& block, std::size_t at) {
    std::optional<Producer> producer = producer_of(*this, block[at]);
    if (!producer) return std::nullopt;
    RegSet allocated;
    for (std::size_t before = 0; before < at; ++before) {
      if (const auto* alloc = block[before].as<stmt::Alloc>()) allocated.insert(alloc->reg);
    }
    std::optional<std::unordered_map<Reg, Ex>> values =
        stored(*producer->body, producer->site, allocated);
    if (!values) return std::nullopt;
    RegSet planes;
    for (const auto& [plane, value] : *values) planes.insert(plane);

    RegSet producer_registers = registers(block[at]);
    bool others_fail = false;
    std::size_t next = at + 1;
    for (; next < block.size() && !mentions(block[next], planes); ++next) {
      const Stmt& between = block[next];
      if (!movable(between)) return std::nullopt;
      others_fail = others_fail || can_fail(between);
      for (Reg reg : defined(between)) {
        if (producer_registers.contains(reg)) return std::nullopt;
      }
    }
    if (next == block.size()) return std::nullopt;
    std::optional<Consumer> consumer = consumer_of(block[next]);
    if (!consumer || resolved(consumer->count) != resolved(producer->count)) return std::nullopt;
    others_fail = others_fail || can_fail(block[next]);
    bool hoists = others_fail && can_fail(*producer->body);
    bool reorders = hoists && !fails_everywhere_or_nowhere(block[at]);
    Ex index = r(consumer->variable);
    bool elsewhere = any_statement(block[next], [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return !read_only_at(expression, planes, index);
      });
    });
    if (elsewhere) return std::nullopt;
    RegSet producer_defined = defined(block[at]);
    for (Reg reg : registers(block[next])) {
      if (producer_defined.contains(reg)) return std::nullopt;
    }
    for (std::size_t after = next + 1; after < block.size(); ++after) {
      if (mentions(block[after], planes)) return std::nullopt;
    }
    if (answers_any(planes)) return std::nullopt;
    return Pair{at,     next,    *std::move(values), std::move(planes), producer->site, index,
                hoists, reorders};
  }

  /// Whether each statement of a loop's body that can fail is a check, or an `If` of checks, that
  /// reads nothing that the loop writes and loads nothing: it fails at every site or at none.
  bool fails_everywhere_or_nowhere(const Stmt& loop) const {
    RegSet inside = defined(loop);
    auto invariant = [&](const Stmt& statement) {
      return !any_statement(statement, [&](const Stmt& inner) {
        if (!inner.as<stmt::Check>() && !inner.as<stmt::If>()) return true;
        return std::ranges::any_of(expressions(inner), [&](Ex expression) {
          return mentions(expression, inside) || loads(expression);
        });
      });
    };
    return std::ranges::all_of(*blocks(loop).front(), [&](const Stmt& statement) {
      return !can_fail(statement) || invariant(statement);
    });
  }

  /// Moves the statements that can fail out of the body of the loop at `at`, to just before it
  /// where it has sites, so that they fail first as they did at its first site.
  void hoist_failures(Block& block, std::size_t at) {
    Block& body = *blocks(block[at]).front();
    Block hoisted;
    Block staying;
    for (Stmt& statement : body) {
      (can_fail(statement) ? hoisted : staying).push_back(std::move(statement));
    }
    body = std::move(staying);
    Ex has_sites = bin(BOp::IGt, producer_of(*this, block[at])->count, integer(0));
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(at),
                 stmt::If{has_sites, std::move(hoisted), {}});
  }

  static bool counted_loop(const Stmt& statement) {
    return statement.as<stmt::MapFor>() || statement.as<stmt::MapBox>() ||
           statement.as<stmt::For>();
  }

  /// Whether the pair's two loops are the only loops of a block.
  static bool alone(const Block& block, const Pair& pair) {
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (at == pair.producer || at == pair.consumer) continue;
      if (holds<stmt::For, stmt::MapFor, stmt::MapBox, stmt::MapReduce, stmt::MapArg, stmt::Loop>(
              block[at])) {
        return false;
      }
    }
    return true;
  }

  /// Writes out a producer of a few sites known before the run, and the reduction that reads it,
  /// each in its place and one copy for each site, so that the samples pass in registers: the
  /// work, and so the first failure, stays in its order. It answers where to go on, or none where
  /// the pair is not of that kind.
  std::optional<std::size_t> write_out(Block& block, const Pair& pair) {
    Stmt& consumer = block[pair.consumer];
    if (consumer.as<stmt::MapFor>()) return std::nullopt;
    std::optional<std::vector<Replacements>> producer_sites =
        sites_written_out(unit(), block[pair.producer]);
    std::optional<std::vector<Replacements>> consumer_sites =
        producer_sites ? sites_written_out(unit(), consumer) : std::nullopt;
    if (!consumer_sites) return std::nullopt;
    const Block& produce = *producer_of(*this, block[pair.producer])->body;
    Block take = site_work(consumer);
    Block produced;
    Block taken;
    for (std::size_t site = 0; site < producer_sites->size(); ++site) {
      Replacements reads = (*consumer_sites)[site];
      Ex position = integer(static_cast<std::int64_t>(site));
      for (Stmt& statement : copied(unit(), produce, (*producer_sites)[site])) {
        if (!stores_at_site(statement, position, pair.planes)) {
          produced.push_back(std::move(statement));
          continue;
        }
        const auto& store = *statement.as<stmt::Store>();
        Reg plane = exprs().as<ex::R>(store.plane)->reg;
        Reg sample = reg(unit().reg(plane).name, unit().plane_sample(store.plane));
        produced.push_back(stmt::Let{sample, store.value});
        reads.emplace(load(store.plane, pair.index), r(sample));
      }
      for (Stmt& statement : copied(unit(), take, reads)) taken.push_back(std::move(statement));
    }
    auto made = [&](const Stmt& statement) {
      const auto* alloc = statement.as<stmt::Alloc>();
      const auto* free = statement.as<stmt::Free>();
      return (alloc && pair.planes.contains(alloc->reg)) ||
             (free && pair.planes.contains(free->reg));
    };
    Block out;
    std::size_t next = 0;
    for (std::size_t at = 0; at < block.size(); ++at) {
      Block* written = at == pair.producer ? &produced : at == pair.consumer ? &taken : nullptr;
      if (!written && !made(block[at])) out.push_back(std::move(block[at]));
      if (written) {
        for (Stmt& statement : *written) out.push_back(std::move(statement));
      }
      if (at == pair.consumer) next = out.size();
    }
    block = std::move(out);
    learn_definitions();
    return next;
  }

  /// Puts before a producer of a tile's sites or fewer a loop over those sites that does all of its
  /// work but the stores, so that every failure of the producer comes before the work of the
  /// consumer, as it did when each sample was made first. The producer's own failures then cannot
  /// happen, and the two fuse. It answers whether it could: the producer stores only its samples.
  bool check_first(Block& block, Pair& pair) {
    std::optional<Producer> producer = producer_of(*this, block[pair.producer]);
    if (!fits_a_tile(*this, producer->count) || !copyable(*producer->body)) return false;
    Block work;
    for (const Stmt& statement : *producer->body) {
      if (stores_at_site(statement, pair.site, pair.planes)) continue;
      if (holds<stmt::Store>(statement)) return false;
      work.push_back(statement);
    }
    Stmt checks = block[pair.producer];
    Replacements own;
    auto renew = [&](Reg& variable) {
      Reg fresh = reg(unit().reg(variable).name, unit().reg(variable).ty);
      own.emplace(r(variable), r(fresh));
      variable = fresh;
    };
    if (auto* map = checks.as<stmt::MapFor>()) renew(map->variable);
    if (auto* box = checks.as<stmt::MapBox>()) {
      renew(box->site);
      for (stmt::MapBox::LoopAxis& axis : box->axes) renew(axis.variable);
    }
    *producer_of(*this, checks)->body = copied(unit(), work, own);
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(pair.producer), std::move(checks));
    ++pair.producer;
    ++pair.consumer;
    pair.hoists = false;
    pair.reorders = false;
    learn_definitions();
    return true;
  }

  /// Fuses the producer at `at` with its consumer, if it has one, and answers where to go on.
  std::size_t fuse_at(Block& block, std::size_t at, bool in_quiet_loop) {
    std::optional<Pair> pair = pair_at(block, at);
    if (pair) {
      if (std::optional<std::size_t> next = write_out(block, *pair)) return *next;
      if (pair->reorders && check_first(block, *pair)) ++at;
    }
    if (!pair || pair->reorders) {
      return fuse_painting(*this, block, at).value_or(at + 1);
    }
    std::size_t checks = size_checks(block, pair->producer, pair->planes);
    if (pair->hoists) hoist_failures(block, pair->producer + checks++);
    at += checks;
    pair->producer += checks;
    pair->consumer += checks;
    bool reduces = !block[pair->consumer].as<stmt::MapFor>();
    bool jammed = in_quiet_loop && alone(block, *pair);
    bool one_tile = fits_a_tile(*this, producer_of(*this, block[pair->producer])->count);
    if (reduces && reductions_ == Reductions::Tiled && !jammed && !one_tile) {
      return tile_reduction(*this, block, at, pair->consumer, pair->planes, pair->site);
    }
    return fuse(block, *pair);
  }

  std::size_t fuse(Block& block, const Pair& pair) {
    std::unordered_map<Ex, Ex> replace{{pair.index, pair.site}};
    for (const auto& [plane, value] : pair.values) {
      replace.emplace(load(r(plane), pair.index), value);
    }
    Block work = site_work(block[pair.consumer]);
    substitute(work, replace);

    Block& body = *producer_of(*this, block[pair.producer])->body;
    std::erase_if(body, [&](const Stmt& statement) {
      return stores_at_site(statement, pair.site, pair.planes);
    });
    insert_before_frees(body, std::move(work));

    bool stays_a_map = block[pair.consumer].as<stmt::MapFor>() != nullptr;
    Fused fused = reassemble(
        block, {pair.producer, pair.producer, pair.consumer}, pair.planes, [&](Block& into) {
          if (stays_a_map) {
            into.push_back(std::move(block[pair.producer]));
            return;
          }
          for (Stmt& loop : serial_form(unit(), std::move(block[pair.producer]))) {
            into.push_back(std::move(loop));
          }
        });
    // A loop that is still a map form may feed the next consumer too.
    return stays_a_map ? fused.start : fused.end;
  }

  Reductions reductions_;
};

}  // namespace

void fuse_sites(Unit& unit, Reductions reductions) {
  Fusion fusion(unit, reductions);
  fusion.fuse_in(unit.body, false);
}

}  // namespace sorvel::kernel::lower
