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
  if (const auto* box = statement.as<stmt::MapBox>()) return Consumer{box->site, box->count};
  return std::nullopt;
}

/// Whether a loop runs its body once a site and stays a map form when fused.
bool maps(const Stmt& statement) {
  return statement.as<stmt::MapFor>() || statement.as<stmt::MapBox>();
}

class Fusion : SiteLoops {
 public:
  Fusion(Unit& unit, Reductions reductions) : SiteLoops(unit), reductions_(reductions) {
    take_as_proven(unfailing(unit));
  }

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
    if (auto* box = consumer.as<stmt::MapBox>()) return std::move(box->body);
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
    /// The loops after the consumer that read the planes too, each only at its own site, in order.
    /// With them the producer runs once for all its readers.
    std::vector<std::size_t> later_readers;
    /// The statements among the readers that read what the readers before them work out, such as
    /// a reduction's answer: they follow the fused loop. The others among the readers go before it.
    std::vector<std::size_t> following;
    RegSet read;  ///< The planes that the readers read: the producer's, and those of readers.
    /// Loops stand between the producer and its consumer, which the fused loop then follows.
    bool passes_loops = false;
  };

  /// Whether a statement allocates or frees one of the planes.
  static bool makes_or_frees(const Stmt& statement, const RegSet& planes) {
    const auto* alloc = statement.as<stmt::Alloc>();
    const auto* free = statement.as<stmt::Free>();
    return (alloc && planes.contains(alloc->reg)) || (free && planes.contains(free->reg));
  }

  /// Whether a statement of `block` from `from` on mentions the planes.
  bool mentioned_from(const Block& block, std::size_t from, const RegSet& planes) const {
    for (std::size_t at = from; at < block.size(); ++at) {
      if (mentions(block[at], planes)) return true;
    }
    return false;
  }

  /// Whether a statement may follow the fused loop: it works out values, and checks them.
  static bool follows(const Stmt& statement) {
    return !any_statement(statement, [](const Stmt& inner) {
      return !inner.as<stmt::Let>() && !inner.as<stmt::Check>() && !inner.as<stmt::Ring>() &&
             !inner.as<stmt::Floor>() && !inner.as<stmt::If>();
    });
  }

  /// Whether a reader takes in the samples of `planes` only at its own site.
  bool reads_only_its_own_site(const Stmt& reader, const RegSet& planes, Ex index) const {
    return !any_statement(reader, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return !read_only_at(expression, planes, index);
      });
    });
  }

  /// Extends a pair whose planes are read after its consumer to every loop that reads them, when
  /// each of those reads them only at its own site, over the producer's sites: the producer then
  /// runs once and each reader takes its sample in the same pass, each reduction in its own
  /// accumulator and its own order. A loop among them that stores planes of its own at its site
  /// adds them to those that the later readers may read. A statement between the readers that
  /// reads what one before it works out follows the fused loop, and may fail; any other goes
  /// before the loop, and may not. At most one reader can fail, and none after a statement that
  /// follows the loop and can fail, so the first failure among them stays the first.
  bool extend_to_later_readers(Block& block, Pair& pair) {
    RegSet read = pair.planes;
    RegSet touched = registers(block[pair.producer]);
    RegSet producer_defined = defined(block[pair.producer]);
    RegSet followers_defined;
    bool a_reader_fails = false;
    bool a_follower_fails = false;
    auto take_reader = [&](std::size_t at) {
      std::optional<Consumer> consumer = consumer_of(block[at]);
      Ex count = producer_of(*this, block[pair.producer])->count;
      if (!consumer || resolved(consumer->count) != resolved(count)) return false;
      if (!same_box(block[at], block[pair.producer])) return false;
      read_by_position(block[at], read);
      if (!reads_only_its_own_site(block[at], read, r(consumer->variable))) return false;
      RegSet registers_of_reader = registers(block[at]);
      if (meet(registers_of_reader, followers_defined) ||
          meet(registers_of_reader, producer_defined)) {
        return false;
      }
      if (can_fail(block[at])) {
        if (a_reader_fails || a_follower_fails) return false;
        a_reader_fails = true;
      }
      if (maps(block[at])) {
        std::optional<std::unordered_map<Reg, Ex>> own =
            stored(*producer_of(*this, block[at])->body, r(consumer->variable),
                   allocated_before(block, at));
        if (!own) return false;
        for (const auto& [plane, value] : *own) read.insert(plane);
        if (answers_any(read)) return false;
      }
      touched.insert(registers_of_reader.begin(), registers_of_reader.end());
      return true;
    };
    if (!take_reader(pair.consumer)) return false;
    for (std::size_t at = pair.consumer + 1; mentioned_from(block, at, read); ++at) {
      const Stmt& statement = block[at];
      if (mentions(statement, read)) {
        if (!take_reader(at)) return false;
        pair.later_readers.push_back(at);
        continue;
      }
      if (!meet(registers(statement), touched)) {
        if (!movable(statement) || (can_fail(statement) && !checked_before(block, at))) {
          return false;
        }
        continue;
      }
      if (!follows(statement)) return false;
      a_follower_fails = a_follower_fails || can_fail(statement);
      pair.following.push_back(at);
      RegSet own = defined(statement);
      followers_defined.insert(own.begin(), own.end());
      touched.insert(own.begin(), own.end());
    }
    pair.hoists = can_fail(*producer_of(*this, block[pair.producer])->body) &&
                  (pair.hoists || a_reader_fails);
    pair.reorders = pair.hoists && !fails_everywhere_or_nowhere(block[pair.producer]);
    pair.read = std::move(read);
    return true;
  }

  /// Where a box loop reads planes that a box loop over the same box stored, the registers of the
  /// reader that stand for the producer's at the same site: its position and its coordinates. None
  /// where the boxes may differ, or where either loop is of another form; an empty map where the
  /// reader is not a box loop, which then reads by its variable alone.
  std::optional<Replacements> same_box(const Stmt& reader, const Stmt& producer) {
    const auto* box = reader.as<stmt::MapBox>();
    if (!box) return Replacements();
    const auto* made = producer.as<stmt::MapBox>();
    if (!made || made->axes.size() != box->axes.size()) return std::nullopt;
    Replacements own{{r(box->site), r(made->site)}};
    for (std::size_t a = 0; a < box->axes.size(); ++a) {
      const stmt::MapBox::LoopAxis& axis = box->axes[a];
      const stmt::MapBox::LoopAxis& made_axis = made->axes[a];
      if (!same_value(axis.range.start, made_axis.range.start) ||
          !same_value(axis.range.extent, made_axis.range.extent)) {
        return std::nullopt;
      }
      own.emplace(r(axis.variable), r(made_axis.variable));
      own.emplace(r(axis.coordinate), r(made_axis.coordinate));
    }
    return own;
  }

  /// The producer at `at` and its consumer, when the two may be fused.
  std::optional<Pair> pair_at(Block& block, std::size_t at) {
    std::optional<Producer> producer = producer_of(*this, block[at]);
    if (!producer) return std::nullopt;
    std::optional<std::unordered_map<Reg, Ex>> values =
        stored(*producer->body, producer->site, allocated_before(block, at));
    if (!values) return std::nullopt;
    RegSet planes;
    for (const auto& [plane, value] : *values) planes.insert(plane);

    RegSet producer_registers = registers(block[at]);
    bool others_fail = false;
    std::size_t next = at + 1;
    bool passes_loops = false;
    bool passed_loops_are_maps = true;
    for (; next < block.size() && !mentions(block[next], planes); ++next) {
      const Stmt& between = block[next];
      if (!movable(between)) {
        if (!independent(between, block[at])) return std::nullopt;
        passes_loops = true;
        passed_loops_are_maps = passed_loops_are_maps && is_map_form(between);
      }
      others_fail = others_fail || can_fail(between);
      for (Reg reg : defined(between)) {
        if (producer_registers.contains(reg)) return std::nullopt;
      }
    }
    if (next == block.size()) return std::nullopt;
    std::optional<Consumer> consumer = consumer_of(block[next]);
    if (!consumer || resolved(consumer->count) != resolved(producer->count)) return std::nullopt;
    if (passes_loops && !maps(block[next])) {
      // A reduction takes the passed loops as it takes statements that may go before it, as a
      // write of the field that the reduced comprehension walks does in the same batch, where the
      // comprehension cannot fail, so that the first failure stays the first.
      if (!passed_loops_are_maps || can_fail(block[at])) return std::nullopt;
      passes_loops = false;
    }
    if (!same_box(block[next], block[at])) return std::nullopt;
    read_by_position(block[next], planes);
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
    if (answers_any(planes)) return std::nullopt;
    Pair pair{at,     next,    *std::move(values), std::move(planes), producer->site, index,
              hoists, reorders};
    pair.passes_loops = passes_loops;
    if (mentioned_from(block, next + 1, pair.planes) &&
        (passes_loops || !extend_to_later_readers(block, pair))) {
      return std::nullopt;
    }
    return pair;
  }

  /// Whether a statement after the producer may run before it instead: it reads nothing that the
  /// producer works out or stores, and stores nothing that the producer reads. Their failures keep
  /// their order as those of the statements that go before the producer do.
  bool independent(const Stmt& statement, const Stmt& producer) const {
    RegSet reads = registers(statement);
    return !meet(reads, defined(producer)) && !meet(reads, stored_planes(producer)) &&
           !meet(stored_planes(statement), registers(producer));
  }

  /// The planes that the stores of a statement write, at any depth.
  RegSet stored_planes(const Stmt& statement) const {
    RegSet planes;
    std::vector<Reg> read;
    any_statement(statement, [&](const Stmt& inner) {
      if (const auto* store = inner.as<stmt::Store>()) regs_in(exprs(), store->plane, read);
      return false;
    });
    planes.insert(read.begin(), read.end());
    return planes;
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
    if (maps(consumer) || !pair.later_readers.empty()) return std::nullopt;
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
    auto made = [&](const Stmt& statement) { return makes_or_frees(statement, pair.planes); };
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
    shift(pair, 1);
    pair.hoists = false;
    pair.reorders = false;
    learn_definitions();
    return true;
  }

  /// Moves the pair's places on by `by` statements put before its producer.
  static void shift(Pair& pair, std::size_t by) {
    pair.producer += by;
    pair.consumer += by;
    for (std::size_t& reader : pair.later_readers) reader += by;
    for (std::size_t& follower : pair.following) follower += by;
  }

  /// Where a producer over one count is followed by others over the same count, as the masks of
  /// several selections of one field are, with nothing between them but allocations and
  /// definitions, and none of them can fail, one loop makes the samples of all of them: their
  /// readers then take them in one walk, and no plane of theirs is made. The producers are joined
  /// only where the pair of the joined loop fuses every reader, which is then answered; otherwise
  /// the block stays as it was.
  std::optional<Pair> joined_pair_at(Block& block, std::size_t at, bool in_quiet_loop) {
    auto* first = block[at].as<stmt::MapFor>();
    if (!first || can_fail(block[at]) ||
        !stored(first->body, r(first->variable), allocated_before(block, at))) {
      return std::nullopt;
    }
    Block kept = block;
    std::size_t producer = at;
    bool joined = false;
    for (std::size_t next = at + 1; next < block.size();) {
      const Stmt& between = block[next];
      if (between.as<stmt::Alloc>() || between.as<stmt::Let>()) {
        if (!independent(between, block[producer])) break;
        // It goes before the joined loop.
        std::rotate(block.begin() + static_cast<std::ptrdiff_t>(producer),
                    block.begin() + static_cast<std::ptrdiff_t>(next),
                    block.begin() + static_cast<std::ptrdiff_t>(next) + 1);
        ++producer, ++next;
        continue;
      }
      auto* other = block[next].as<stmt::MapFor>();
      if (!other || can_fail(block[next]) ||
          resolved(other->count) != resolved(block[producer].as<stmt::MapFor>()->count) ||
          !independent(block[next], block[producer]) ||
          !stored(other->body, r(other->variable), allocated_before(block, next))) {
        break;
      }
      Block body = std::move(other->body);
      substitute(body, {{r(other->variable), r(block[producer].as<stmt::MapFor>()->variable)}});
      append_work(block[producer].as<stmt::MapFor>()->body, std::move(body));
      block.erase(block.begin() + static_cast<std::ptrdiff_t>(next));
      joined = true;
    }
    if (joined) {
      learn_definitions();
      std::optional<Pair> pair = pair_at(block, producer);
      bool whole = pair && !pair->reorders && !pair->later_readers.empty() &&
                   !keeps_planes(block, *pair, in_quiet_loop);
      if (whole) return pair;
    }
    block = std::move(kept);
    learn_definitions();
    return std::nullopt;
  }

  /// Adds the work of another producer's site to a producer's, before the stores of both, which
  /// end a producer's body.
  static void append_work(Block& body, Block more) {
    auto work_end = [](Block& of) {
      return std::ranges::find_if(of.rbegin(), of.rend(),
                                  [](const Stmt& statement) {
                                    return !statement.as<stmt::Store>() &&
                                           !statement.as<stmt::Free>();
                                  })
          .base();
    };
    Block tail(std::make_move_iterator(work_end(body)), std::make_move_iterator(body.end()));
    body.erase(work_end(body), body.end());
    Block more_tail(std::make_move_iterator(work_end(more)), std::make_move_iterator(more.end()));
    more.erase(work_end(more), more.end());
    for (Block* part : {&more, &tail, &more_tail}) {
      for (Stmt& statement : *part) {
        if (!statement.as<stmt::Free>()) body.push_back(std::move(statement));
      }
    }
    for (Block* part : {&tail, &more_tail}) {
      for (Stmt& statement : *part) {
        if (statement.as<stmt::Free>()) body.push_back(std::move(statement));
      }
    }
  }

  /// Fuses the producer at `at` with its consumer, if it has one, and answers where to go on.
  std::size_t fuse_at(Block& block, std::size_t at, bool in_quiet_loop) {
    std::optional<Pair> pair = joined_pair_at(block, at, in_quiet_loop);
    if (pair) {
      at = pair->producer;
    } else {
      pair = pair_at(block, at);
    }
    if (pair && keeps_planes(block, *pair, in_quiet_loop)) pair.reset();
    if (pair) {
      if (std::optional<std::size_t> next = write_out(block, *pair)) return *next;
      if (pair->reorders && check_first(block, *pair)) ++at;
    }
    if (!pair || pair->reorders) {
      return fuse_painting(*this, block, at).value_or(at + 1);
    }
    bool tiled = pair->later_readers.empty() && tiles(block, *pair, in_quiet_loop);
    std::size_t checks =
        size_checks(block, pair->producer, pair->read.empty() ? pair->planes : pair->read);
    if (pair->hoists) hoist_failures(block, pair->producer + checks++);
    at += checks;
    shift(*pair, checks);
    if (tiled) return tile_reduction(*this, block, at, pair->consumer, pair->planes, pair->site);
    if (!pair->later_readers.empty()) return fuse_readers(block, *pair);
    return fuse(block, *pair);
  }

  /// Whether a long producer that several loops read keeps its planes, a tile serving one
  /// reduction, where some of the readers are map forms that run in vector lanes apart. Where
  /// every reader folds, one walk that makes each sample and folds it in each of them reads the
  /// field once and stores nothing, which is quicker than a plane made in lanes and walked again.
  bool keeps_planes(Block& block, const Pair& pair, bool in_quiet_loop) {
    if (pair.later_readers.empty()) return false;
    bool folds_only =
        !maps(block[pair.consumer]) &&
        std::ranges::none_of(pair.later_readers, [&](std::size_t at) { return maps(block[at]); });
    return !folds_only && tiles(block, pair, in_quiet_loop);
  }

  /// Whether the pair's reduction takes in its producer a tile at a time.
  bool tiles(Block& block, const Pair& pair, bool in_quiet_loop) {
    bool reduces = !maps(block[pair.consumer]);
    bool jammed = in_quiet_loop && alone(block, pair);
    bool one_tile = fits_a_tile(*this, producer_of(*this, block[pair.producer])->count);
    return reduces && reductions_ == Reductions::Tiled && !jammed && !one_tile &&
           takes_tiles(*this, block[pair.consumer], pair.planes);
  }

  /// Replaces each read of a plane at `index` by what the producer stores there, and the truth
  /// of a sample of a plane of truths by the truth that the producer made it from, so that a
  /// mask's truths pass in a register and not by way of a Real.
  void replace_reads(Replacements& replace, const std::unordered_map<Reg, Ex>& values, Ex index,
                     const Block& producer) {
    for (const auto& [plane, value] : values) {
      Ex read = load(r(plane), index);
      replace.emplace(read, value);
      auto made = exprs().as<ex::Cvt>(defined_in(producer, value));
      if (made && made->conversion == Cv::BToF) {
        replace.emplace(cvt(Cv::FToB, read), made->operand);
      }
    }
  }

  /// What a register that `value` reads holds, where a `Let` of the block defines it.
  Ex defined_in(const Block& block, Ex value) const {
    auto read = exprs().as<ex::R>(value);
    if (!read) return value;
    for (const Stmt& statement : block) {
      const auto* let = statement.as<stmt::Let>();
      if (let && let->reg == read->reg) return let->value;
    }
    return value;
  }

  std::size_t fuse(Block& block, const Pair& pair) {
    Replacements replace = *same_box(block[pair.consumer], block[pair.producer]);
    replace.emplace(pair.index, pair.site);
    Block& body = *producer_of(*this, block[pair.producer])->body;
    replace_reads(replace, pair.values, pair.index, body);
    Block work = site_work(block[pair.consumer]);
    substitute(work, replace);

    std::erase_if(body, [&](const Stmt& statement) {
      return stores_at_site(statement, pair.site, pair.planes);
    });
    insert_before_frees(body, std::move(work));

    bool stays_a_map = maps(block[pair.consumer]);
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
    // The loops that the fused one passed may now fuse in their turn, and a loop that is still a
    // map form may feed the next consumer too.
    if (pair.passes_loops) return fused.start - (pair.consumer - pair.producer - 1);
    return stays_a_map ? fused.start : fused.end;
  }

  /// Fuses the producer with every reader of the pair: at each site the work of each reader, in
  /// their order, follows the producer's and takes the samples as values, and no plane is made.
  std::size_t fuse_readers(Block& block, const Pair& pair) {
    Block& body = *producer_of(*this, block[pair.producer])->body;
    std::erase_if(body, [&](const Stmt& statement) {
      return stores_at_site(statement, pair.site, pair.planes);
    });
    std::unordered_map<Reg, Ex> values = pair.values;
    std::vector<std::size_t> readers{pair.consumer};
    readers.insert(readers.end(), pair.later_readers.begin(), pair.later_readers.end());
    bool reduces = false;
    for (std::size_t reader : readers) {
      bool a_map = maps(block[reader]);
      reduces = reduces || !a_map;
      Ex index = r(consumer_of(block[reader])->variable);
      Replacements replace = *same_box(block[reader], block[pair.producer]);
      replace.emplace(index, pair.site);
      replace_reads(replace, values, index, body);
      Block work = site_work(block[reader]);
      substitute(work, replace);
      if (a_map) {
        std::optional<std::unordered_map<Reg, Ex>> own = stored(work, pair.site, pair.read);
        values.insert(own->begin(), own->end());
        std::erase_if(work, [&](const Stmt& statement) {
          return stores_at_site(statement, pair.site, pair.read);
        });
      }
      insert_before_frees(body, std::move(work));
    }

    auto made = [&](const Stmt& statement) { return makes_or_frees(statement, pair.read); };
    auto among = [](const std::vector<std::size_t>& places, std::size_t at) {
      return std::ranges::find(places, at) != places.end();
    };
    std::size_t last = readers.back();
    Block fused;
    for (std::size_t at = 0; at <= last; ++at) {
      bool placed_later = at == pair.producer || among(readers, at) || among(pair.following, at);
      if (!placed_later && !made(block[at])) fused.push_back(std::move(block[at]));
    }
    std::size_t start = fused.size();
    if (reduces) {
      for (Stmt& loop : serial_form(unit(), std::move(block[pair.producer]))) {
        fused.push_back(std::move(loop));
      }
    } else {
      fused.push_back(std::move(block[pair.producer]));
    }
    std::size_t end = fused.size();
    for (std::size_t follower : pair.following) fused.push_back(std::move(block[follower]));
    for (std::size_t at = last + 1; at < block.size(); ++at) {
      if (!made(block[at])) fused.push_back(std::move(block[at]));
    }
    block = std::move(fused);
    learn_definitions();
    // A loop that is still a map form may feed the next consumer too.
    return reduces ? end : start;
  }

  Reductions reductions_;
};

}  // namespace

void fuse_sites(Unit& unit, Reductions reductions) {
  Fusion fusion(unit, reductions);
  fusion.fuse_in(unit.body, false);
}

}  // namespace sorvel::kernel::lower
