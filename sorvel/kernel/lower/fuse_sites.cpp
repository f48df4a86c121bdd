#include "sorvel/kernel/lower/fuse_sites.h"

#include <algorithm>
#include <unordered_map>

#include "base/function_ref.h"
#include "base/memory.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/make_serial.h"
#include "sorvel/kernel/lower/unroll.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The samples of each plane of a tile: with a few planes, they stay in the first cache.
constexpr std::int64_t tile_samples = 512;

/// A loop that stores planes at its own site.
struct Producer {
  Ex site;
  Ex count;
  Block* body;
};

/// A loop that may read them at its own.
struct Consumer {
  Reg variable;
  Ex count;
};

std::optional<Producer> producer_of(Builder& build, Stmt& statement) {
  if (auto* map = statement.as<stmt::MapFor>()) {
    return Producer{build.r(map->variable), map->count, &map->body};
  }
  if (auto* map = statement.as<stmt::MapBox>()) {
    return Producer{build.r(map->site), map->count, &map->body};
  }
  return std::nullopt;
}

std::optional<Consumer> consumer_of(const Stmt& statement) {
  if (const auto* map = statement.as<stmt::MapFor>()) return Consumer{map->variable, map->count};
  if (const auto* map = statement.as<stmt::MapReduce>()) {
    return Consumer{map->variable, map->count};
  }
  if (const auto* map = statement.as<stmt::MapArg>()) return Consumer{map->variable, map->count};
  return std::nullopt;
}

class Fusion : Builder {
 public:
  Fusion(Unit& unit, Reductions reductions) : Builder(unit), reductions_(reductions) {
    if (unit.answer) {
      for (Ex plane : answer_planes(*unit.answer)) regs_in(exprs(), plane, answered_);
    }
    if (unit.present) regs_in(exprs(), *unit.present, answered_);
    learn_definitions();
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
  const Exprs& exprs() const { return unit().exprs; }

  static std::vector<Ex> answer_planes(const Val& answer) {
    if (const auto* field = std::get_if<val::Field>(&answer)) return field->planes;
    return {};
  }

  /// The single `Let` of each register that nothing else defines or changes, and whose value
  /// reads no register that changes: such a register holds its value wherever it is visible.
  void learn_definitions() {
    std::vector<int> writes(unit().registers.size());    // By register.
    std::vector<bool> changed(unit().registers.size());  // By register.
    for_each_statement(unit().body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      for (Reg reg : written(statement)) {
        ++writes[reg.index];
        if (!let) changed[reg.index] = true;
      }
    });
    definitions_.clear();
    std::vector<Reg> read;
    for_each_statement(unit().body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      if (!let || writes[let->reg.index] != 1) return;
      read.clear();
      regs_in(exprs(), let->value, read);
      if (std::ranges::none_of(read, [&](Reg reg) { return changed[reg.index]; })) {
        definitions_.emplace(let->reg, let->value);
      }
    });
  }

  Ex resolved(Ex expression) const {
    while (auto read = exprs().as<ex::R>(expression)) {
      auto found = definitions_.find(read->reg);
      if (found == definitions_.end()) break;
      expression = found->second;
    }
    return expression;
  }

  bool mentions(Ex expression, const RegSet& planes) const {
    return any_expression(exprs(), expression, [&](Ex inner) {
      auto read = exprs().as<ex::R>(inner);
      return read && planes.contains(read->reg);
    });
  }

  bool mentions(const Stmt& statement, const RegSet& planes) const {
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex e) { return mentions(e, planes); });
    });
  }

  /// Whether every read of the planes is a `Load` at `index`.
  bool read_only_at(Ex expression, const RegSet& planes, Ex index) const {
    if (auto load = exprs().as<ex::Load>(expression)) {
      auto plane = exprs().as<ex::R>(load->plane);
      if (plane && planes.contains(plane->reg)) return load->index == index;
    }
    if (auto read = exprs().as<ex::R>(expression)) return !planes.contains(read->reg);
    return std::ranges::all_of(operands(exprs()[expression]),
                               [&](Ex operand) { return read_only_at(operand, planes, index); });
  }

  /// Whether a statement can end the run with a failure of the document. An `Alloc` that fails
  /// meets a limit of the machine instead, which is reported whatever the document does.
  bool can_fail(const Stmt& statement) const {
    return any_statement(statement, [&](const Stmt& inner) { return fails_itself(inner); });
  }

  /// Whether a statement, not counting those inside it, can fail. The size check of a plane that
  /// is never made stands for its `Alloc`. The host sizes a written field from the write's own box
  /// before the step, so the check that it fits fails only where host and kernel disagree, and
  /// never beside a failure of the document; it still stands before the first store.
  bool fails_itself(const Stmt& statement) const {
    if (const auto* check = statement.as<stmt::Check>()) {
      return check->code != FailCode::TooLarge && check->code != FailCode::WriteFit;
    }
    if (statement.as<stmt::Ring>() || statement.as<stmt::Floor>()) return true;
    const auto* reduce = statement.as<stmt::MapReduce>();
    return reduce && reduce->reduction == Reduction::Sum &&
           std::ranges::any_of(reduce->lanes, [&](const stmt::MapReduce::Lane& lane) {
             return unit().reg(lane.accumulator).ty == Ty::Int;
           });
  }

  /// Whether a loop can fail at some of its sites and not at others, as far as can be told before
  /// its rows are split. A check whose condition is the same at every site holds at all of them or
  /// at none, and moves out of the loop. The split takes most site reads out as well: those at
  /// the loop's variable plus a constant.
  bool fails_by_site(const Stmt& loop) const {
    RegSet changing = varying(loop);
    return any_statement(loop, [&](const Stmt& inner) {
      const auto* check = inner.as<stmt::Check>();
      if (!check) return fails_itself(inner);
      if (check->code == FailCode::SiteRead || check->code == FailCode::TooLarge) return false;
      return std::ranges::any_of(expressions(inner),
                                 [&](Ex expression) { return mentions(expression, changing); });
    });
  }

  /// The registers that may hold another value at each site of a loop: what its statements other
  /// than definitions write, and each definition that loads or reads one of those.
  RegSet varying(const Stmt& loop) const {
    RegSet found;
    any_statement(loop, [&](const Stmt& statement) {
      if (statement.as<stmt::Let>()) return false;
      for (Reg reg : written(statement)) found.insert(reg);
      return false;
    });
    any_statement(loop, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      if (let && (loads(let->value) || mentions(let->value, found))) found.insert(let->reg);
      return false;
    });
    return found;
  }

  bool loads(Ex expression) const {
    return any_expression(exprs(), expression,
                          [&](Ex inner) { return exprs().as<ex::Load>(inner).has_value(); });
  }

  bool can_fail(const Block& block) const {
    return std::ranges::any_of(block, [&](const Stmt& statement) { return can_fail(statement); });
  }

  /// The registers that a statement reads or writes, at any depth.
  RegSet registers(const Stmt& statement) const {
    RegSet found;
    std::vector<Reg> read;
    any_statement(statement, [&](const Stmt& inner) {
      for (Reg reg : written(inner)) found.insert(reg);
      read.clear();
      for (Ex expression : expressions(inner)) regs_in(exprs(), expression, read);
      found.insert(read.begin(), read.end());
      return false;
    });
    return found;
  }

  static RegSet defined(const Stmt& statement) {
    RegSet found;
    any_statement(statement, [&](const Stmt& inner) {
      for (Reg reg : written(inner)) found.insert(reg);
      return false;
    });
    return found;
  }

  /// A statement that may stand before the producer instead: it only defines registers, checks
  /// or allocates.
  static bool movable(const Stmt& statement) {
    return !any_statement(statement, [](const Stmt& inner) {
      return !inner.as<stmt::Let>() && !inner.as<stmt::Check>() && !inner.as<stmt::Alloc>() &&
             !inner.as<stmt::If>();
    });
  }

  /// The planes that a loop's body stores at `site`, each once and as its last work, with the
  /// value stored. Only planes allocated in `allocated` count.
  std::optional<std::unordered_map<Reg, Ex>> stored(const Block& body, Ex site,
                                                    const RegSet& allocated) const {
    std::unordered_map<Reg, Ex> values;
    RegSet planes;
    bool storing = false;
    for (const Stmt& statement : body) {
      const auto* store = statement.as<stmt::Store>();
      if (stores_at_site(statement, site, allocated)) {
        Reg plane = exprs().as<ex::R>(store->plane)->reg;
        storing = true;
        if (!values.emplace(plane, store->value).second) return std::nullopt;
        planes.insert(plane);
      } else if (storing && !store && !statement.as<stmt::Free>()) {
        return std::nullopt;
      }
    }
    if (values.empty()) return std::nullopt;
    // The producer reads nothing that it stores, and stores each plane only there.
    for (const Stmt& statement : body) {
      const auto* store = statement.as<stmt::Store>();
      bool counted = stores_at_site(statement, site, planes);
      if (counted ? mentions(store->value, planes) : mentions(statement, planes)) {
        return std::nullopt;
      }
    }
    return values;
  }

  bool stores_at_site(const Stmt& statement, Ex site, const RegSet& planes) const {
    const auto* store = statement.as<stmt::Store>();
    auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
    return plane && store->index == site && planes.contains(plane->reg);
  }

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
    if (std::ranges::any_of(answered_, [&](Reg reg) { return planes.contains(reg); })) {
      return std::nullopt;
    }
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

  /// Fuses the producer at `at` with its consumer, if it has one, and answers where to go on.
  std::size_t fuse_at(Block& block, std::size_t at, bool in_quiet_loop) {
    std::optional<Pair> pair = pair_at(block, at);
    if (pair) {
      if (std::optional<std::size_t> next = write_out(block, *pair)) return *next;
    }
    if (!pair || pair->reorders) {
      std::optional<Painting> painting = painting_at(block, at);
      return painting ? paint_through(block, *painting) : at + 1;
    }
    std::size_t checks = size_checks(block, pair->producer, pair->planes);
    if (pair->hoists) hoist_failures(block, pair->producer + checks++);
    at += checks;
    pair->producer += checks;
    pair->consumer += checks;
    bool reduces = !block[pair->consumer].as<stmt::MapFor>();
    bool jammed = in_quiet_loop && alone(block, *pair);
    if (reduces && reductions_ == Reductions::Tiled && !jammed) {
      return tile(block, at, pair->consumer, pair->planes, pair->site);
    }
    return fuse(block, *pair);
  }

  /// A loop that stores planes, each once and as its last work, at one position of its own.
  struct Painter {
    std::size_t at;
    std::unordered_map<Reg, Ex> values;
    Ex position;
  };

  /// The loops that paint the pieces of one field, each at its own position in the field, as the
  /// clauses of a comprehension do, and the one loop after them that reads the field site by site.
  struct Painting {
    std::vector<Painter> painters;
    RegSet planes;
    std::size_t consumer;
    Ex index;  ///< The consumer's.
    /// The statements between the painters that can fail go before the first painter, and so
    /// before the statements between the last painter and the consumer, which can fail too.
    bool failures_lead = false;
  };

  std::optional<Painter> painter_at(const Block& block, std::size_t at,
                                    const RegSet& allocated) const {
    const Stmt& statement = block[at];
    if (!statement.as<stmt::MapBox>() && !statement.as<stmt::MapFor>()) return std::nullopt;
    const Block& body = *blocks(statement).front();
    auto last = std::ranges::find_if(body.rbegin(), body.rend(),
                                     [](const Stmt& inner) { return !inner.as<stmt::Free>(); });
    const auto* store = last != body.rend() ? last->as<stmt::Store>() : nullptr;
    if (!store) return std::nullopt;
    std::optional<std::unordered_map<Reg, Ex>> values = stored(body, store->index, allocated);
    if (!values) return std::nullopt;
    return Painter{at, *std::move(values), store->index};
  }

  static bool overlap(const RegSet& some, const RegSet& others) {
    return std::ranges::any_of(some, [&](Reg reg) { return others.contains(reg); });
  }

  /// The registers that a statement defines or changes, and the planes that it stores, at any
  /// depth.
  RegSet changes(const Stmt& statement) const {
    std::vector<Reg> planes;
    any_statement(statement, [&](const Stmt& inner) {
      if (const auto* store = inner.as<stmt::Store>()) regs_in(exprs(), store->plane, planes);
      if (const auto* copy = inner.as<stmt::Copy>()) regs_in(exprs(), copy->destination, planes);
      return false;
    });
    RegSet found = defined(statement);
    found.insert(planes.begin(), planes.end());
    return found;
  }

  static RegSet planes_of(const Painter& painter) {
    RegSet planes;
    for (const auto& [plane, value] : painter.values) planes.insert(plane);
    return planes;
  }

  /// A consumer that does the same at each site whatever their order: it defines registers and
  /// stores at its own site, in planes that the painters do not read, and cannot fail.
  bool sitewise(const stmt::MapFor& consumer, Ex index, const RegSet& read_by_painters) const {
    return !can_fail(consumer.body) &&
           std::ranges::all_of(consumer.body, [&](const Stmt& statement) {
             if (statement.as<stmt::Let>()) return true;
             const auto* store = statement.as<stmt::Store>();
             auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
             return plane && store->index == index && !read_by_painters.contains(plane->reg);
           });
  }

  /// The painting that starts at `at`: at least two painters of the same planes, with statements
  /// between them that do not touch the planes, and a `MapFor` over the field's sites that reads
  /// each plane only at its own site, after which nothing reads them. The statements between the
  /// last painter and the consumer go before the first painter, as they do for a pair.
  std::optional<Painting> painting_at(Block& block, std::size_t at) {
    // Only a loop over sites paints, and only one is worth the allocations before it.
    if (!block[at].as<stmt::MapBox>() && !block[at].as<stmt::MapFor>()) return std::nullopt;
    RegSet allocated;
    for (std::size_t before = 0; before < at; ++before) {
      if (const auto* alloc = block[before].as<stmt::Alloc>()) allocated.insert(alloc->reg);
    }
    std::optional<Painter> first = painter_at(block, at, allocated);
    if (!first) return std::nullopt;
    RegSet planes = planes_of(*first);
    Painting painting{{*std::move(first)}, std::move(planes), 0, {}};
    std::size_t next = at + 1;
    for (; next < block.size(); ++next) {
      std::optional<Painter> painter = painter_at(block, next, allocated);
      if (painter && planes_of(*painter) == painting.planes) {
        painting.painters.push_back(*std::move(painter));
      } else if (mentions(block[next], painting.planes) ||
                 holds<stmt::Return, stmt::Break>(block[next])) {
        break;
      }
    }
    if (painting.painters.size() < 2 || next == block.size()) return std::nullopt;
    const auto* consumer = block[next].as<stmt::MapFor>();
    if (!consumer || !painted_only_there(block, at, painting.planes, consumer->count)) {
      return std::nullopt;
    }
    painting.consumer = next;
    painting.index = r(consumer->variable);
    if (!may_paint_through(block, painting)) return std::nullopt;
    return painting;
  }

  /// Whether the planes are allocated before `at` with `count` samples, and nothing before it
  /// stores or reads them.
  bool painted_only_there(const Block& block, std::size_t at, const RegSet& planes,
                          Ex count) const {
    bool allocated = false;
    for (std::size_t before = 0; before < at; ++before) {
      const auto* alloc = block[before].as<stmt::Alloc>();
      if (alloc && planes.contains(alloc->reg)) {
        if (resolved(alloc->count) != resolved(count)) return false;
        allocated = true;
      } else if (mentions(block[before], planes)) {
        return false;
      }
    }
    return allocated;
  }

  /// Whether the painters cannot fail, and each statement between them that can only checks and
  /// defines registers that nothing before it in the painting reads or defines, so that all of the
  /// painting's failures may come first, in their order. A clause's checks of its reads, made at
  /// its corners, are such statements.
  bool failures_may_lead(const Block& block, const Painting& painting) const {
    auto painter = [&](std::size_t in) {
      return std::ranges::any_of(painting.painters,
                                 [&](const Painter& each) { return each.at == in; });
    };
    auto checks_only = [](const Stmt& statement) {
      return !any_statement(statement, [](const Stmt& inner) {
        return !inner.as<stmt::Let>() && !inner.as<stmt::Check>() && !inner.as<stmt::Ring>() &&
               !inner.as<stmt::If>();
      });
    };
    RegSet touched;  ///< What the statements before it in the painting read or write.
    RegSet changed;  ///< What they define, and the planes that they store.
    for (std::size_t in = painting.painters.front().at; in <= painting.painters.back().at; ++in) {
      const Stmt& statement = block[in];
      if (can_fail(statement)) {
        if (painter(in) || !checks_only(statement) || overlap(defined(statement), touched) ||
            overlap(registers(statement), changed)) {
          return false;
        }
      }
      RegSet inside = registers(statement);
      touched.insert(inside.begin(), inside.end());
      inside = changes(statement);
      changed.insert(inside.begin(), inside.end());
    }
    return true;
  }

  /// Whether the consumer's work may move into the painters, and the statements after the last
  /// of them before the first, with the first failure still the first.
  bool may_paint_through(const Block& block, Painting& painting) {
    std::size_t at = painting.painters.front().at;
    std::size_t last = painting.painters.back().at;
    RegSet touched;  ///< What the painting reads or writes.
    RegSet changed;  ///< The registers that it defines, and the other planes that it stores.
    bool paint_fails = false;
    for (std::size_t in = at; in <= last; ++in) {
      RegSet inside = registers(block[in]);
      touched.insert(inside.begin(), inside.end());
      inside = changes(block[in]);
      changed.insert(inside.begin(), inside.end());
      paint_fails = paint_fails || can_fail(block[in]);
    }
    for (Reg plane : painting.planes) changed.erase(plane);
    const Stmt& consumer = block[painting.consumer];
    if (!sitewise(*consumer.as<stmt::MapFor>(), painting.index, touched)) return false;
    for (std::size_t between = last + 1; between < painting.consumer; ++between) {
      if (!movable(block[between])) return false;
      if (paint_fails && can_fail(block[between])) {
        if (!failures_may_lead(block, painting)) return false;
        painting.failures_lead = true;
      }
      if (overlap(defined(block[between]), touched) ||
          overlap(registers(block[between]), changed)) {
        return false;
      }
    }
    bool elsewhere = any_statement(consumer, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return !read_only_at(expression, painting.planes, painting.index);
      });
    });
    if (elsewhere || overlap(registers(consumer), changed)) return false;
    for (std::size_t after = painting.consumer + 1; after < block.size(); ++after) {
      if (mentions(block[after], painting.planes)) return false;
    }
    return std::ranges::none_of(answered_, [&](Reg reg) { return painting.planes.contains(reg); });
  }

  /// Does the consumer's work in each painter, at the painter's position. The clauses of a
  /// comprehension tile its box, as the checks before them ensure, so the consumer still does its
  /// work once at each site; and were a site painted twice, the later painter's work would stand,
  /// as its sample would.
  std::size_t paint_through(Block& block, Painting& painting) {
    std::size_t first = painting.painters.front().at;
    std::size_t checks = size_checks(block, first, painting.planes);
    for (Painter& painter : painting.painters) painter.at += checks;
    first += checks;
    painting.consumer += checks;
    std::size_t last = painting.painters.back().at;

    Block work = std::move(block[painting.consumer].as<stmt::MapFor>()->body);
    for (const Painter& painter : painting.painters) {
      std::unordered_map<Ex, Ex> replace{{painting.index, painter.position}};
      for (const auto& [plane, value] : painter.values) {
        replace.emplace(load(r(plane), painting.index), value);
      }
      Block copy = work;
      substitute(copy, replace);
      Block& body = *blocks(block[painter.at]).front();
      std::erase_if(body, [&](const Stmt& statement) {
        return stores_at_site(statement, painter.position, painting.planes);
      });
      insert_before_frees(body, std::move(copy));
    }

    if (painting.failures_lead) {
      auto painted = block.begin() + static_cast<std::ptrdiff_t>(first);
      auto failing =
          std::stable_partition(painted, block.begin() + static_cast<std::ptrdiff_t>(last + 1),
                                [&](const Stmt& statement) { return can_fail(statement); });
      first += static_cast<std::size_t>(failing - painted);
    }
    Fused fused =
        reassemble(block, {first, last, painting.consumer}, painting.planes, [&](Block& into) {
          for (std::size_t in = first; in <= last; ++in) {
            into.push_back(std::move(block[in]));
          }
        });
    return fused.end;
  }

  /// Where the statements that took the consumer's work stand after `reassemble`.
  struct Fused {
    std::size_t start;
    std::size_t end;
  };

  /// The statements `first` to `last` of `block`, and the `consumer` after them that they took
  /// the work of, in the order that the fused block gives them.
  struct FusedRange {
    std::size_t first;
    std::size_t last;
    std::size_t consumer;
  };

  /// Puts `block` together again after a fusion: the statements before the range but the making
  /// of `planes`, then those between the range and its consumer, then what `place` gives for the
  /// range, then those after the consumer but the freeing of `planes`. The consumer is gone.
  Fused reassemble(Block& block, FusedRange range, const RegSet& planes,
                   base::FunctionRef<void(Block&)> place) {
    Block fused;
    for (std::size_t before = 0; before < range.first; ++before) {
      const auto* alloc = block[before].as<stmt::Alloc>();
      if (!alloc || !planes.contains(alloc->reg)) fused.push_back(std::move(block[before]));
    }
    for (std::size_t between = range.last + 1; between < range.consumer; ++between) {
      fused.push_back(std::move(block[between]));
    }
    std::size_t start = fused.size();
    place(fused);
    std::size_t end = fused.size();
    for (std::size_t after = range.consumer + 1; after < block.size(); ++after) {
      const auto* free = block[after].as<stmt::Free>();
      if (!free || !planes.contains(free->reg)) fused.push_back(std::move(block[after]));
    }
    block = std::move(fused);
    learn_definitions();
    return {start, end};
  }

  static void insert_before_frees(Block& body, Block work) {
    auto frees = std::ranges::find_if(body.rbegin(), body.rend(), [](const Stmt& statement) {
                   return !statement.as<stmt::Free>();
                 }).base();
    body.insert(frees, std::make_move_iterator(work.begin()), std::make_move_iterator(work.end()));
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

  /// Whether `index` stands in the expression only where it reads one of the planes.
  bool index_only_in_loads(Ex expression, const RegSet& planes, Ex index) const {
    if (auto load = exprs().as<ex::Load>(expression); load && load->index == index) {
      auto plane = exprs().as<ex::R>(load->plane);
      return plane && planes.contains(plane->reg);
    }
    if (expression == index) return false;
    return std::ranges::all_of(operands(exprs()[expression]), [&](Ex operand) {
      return index_only_in_loads(operand, planes, index);
    });
  }

  /// A walk over a box of one axis, as a walk over its sites.
  stmt::MapFor as_map_for(Stmt statement) {
    if (auto* map = statement.as<stmt::MapFor>()) return std::move(*map);
    auto& box = *statement.as<stmt::MapBox>();
    const stmt::MapBox::LoopAxis& axis = box.axes.front();
    Block body{stmt::Let{axis.variable, bin(BOp::IAdd, axis.range.start, r(box.site))},
               stmt::Let{axis.coordinate, r(axis.variable)}};
    for (Stmt& inner : box.body) body.push_back(std::move(inner));
    return {box.site, box.count, std::move(body)};
  }

  /// The producer fills a tile of its planes, and the reduction then takes the tile in, tile by
  /// tile in site order.
  std::size_t tile(Block& block, std::size_t at, std::size_t next, const RegSet& planes, Ex site) {
    const auto* reduce = block[next].as<stmt::MapReduce>();
    if (!reduce) return at + 1;
    // Inside a tile the reduction counts its sites from the tile's start.
    Ex index = r(reduce->variable);
    for (const stmt::MapReduce::Lane& lane : reduce->lanes) {
      if (!index_only_in_loads(lane.value, planes, index)) return at + 1;
    }
    const auto* box = block[at].as<stmt::MapBox>();
    bool by_rows = box && box->axes.size() > 1;
    Reg start = reg("tile_start", Ty::Int);
    for (Stmt& statement : *producer_of(*this, block[at])->body) {
      if (!stores_at_site(statement, site, planes)) continue;
      auto& store = *statement.as<stmt::Store>();
      store.index = bin(BOp::ISub, store.index, r(start));
    }
    Block loops =
        by_rows ? tile_rows(std::move(*block[at].as<stmt::MapBox>()), std::move(block[next]), start)
                : tile_strips(as_map_for(std::move(block[at])), std::move(block[next]), start);

    Block tiled;
    for (std::size_t before = 0; before < at; ++before) {
      auto* alloc = block[before].as<stmt::Alloc>();
      if (alloc && planes.contains(alloc->reg) && !by_rows)
        alloc->count = at_most_a_tile(alloc->count);
      tiled.push_back(std::move(block[before]));
    }
    for (std::size_t between = at + 1; between < next; ++between) {
      tiled.push_back(std::move(block[between]));
    }
    for (Stmt& loop : loops) tiled.push_back(std::move(loop));
    std::size_t tiled_end = tiled.size();
    for (std::size_t after = next + 1; after < block.size(); ++after) {
      tiled.push_back(std::move(block[after]));
    }
    block = std::move(tiled);
    learn_definitions();
    return tiled_end;
  }

  /// The bytes of one sample of a plane register.
  std::int64_t sample_bytes(Reg plane) const {
    bool single = unit().realization.run == spec::Width::F32;
    return unit().reg(plane).ty == Ty::RealPlane && single ? 4 : 8;
  }

  /// Holds the planes that the loop at `producer` stores, and that are no longer made whole, to
  /// the size that the evaluator's field of them is held to: without that, a walk of more sites
  /// than memory holds would run to its end where the evaluator refuses at once. Each `Alloc` of
  /// them in the block is preceded by a check of its count; the answer is how many were placed.
  /// The room is what the system has free as the kernel is built.
  std::size_t size_checks(Block& block, std::size_t producer, const RegSet& planes) {
    auto of_planes = [&](const Stmt& statement) {
      const auto* alloc = statement.as<stmt::Alloc>();
      return alloc && planes.contains(alloc->reg) ? alloc : nullptr;
    };
    std::int64_t site_bytes = 0;
    for (std::size_t before = 0; before < producer; ++before) {
      if (const auto* alloc = of_planes(block[before])) site_bytes += sample_bytes(alloc->reg);
    }
    if (site_bytes == 0) return 0;
    std::size_t room = std::min<std::size_t>(base::allocatable_bytes(), INT64_MAX);
    Ex most = integer(static_cast<std::int64_t>(room) / site_bytes);
    std::vector<Ex> counted;
    for (std::size_t before = 0; before < producer; ++before) {
      const auto* alloc = of_planes(block[before]);
      if (!alloc || std::ranges::find(counted, alloc->count) != counted.end()) continue;
      counted.push_back(alloc->count);
      auto check = stmt::Check{FailCode::TooLarge, bin(BOp::ILe, alloc->count, most), std::nullopt,
                               std::string(sentence(FailCode::TooLarge))};
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(before), std::move(check));
      ++before;
      ++producer;
    }
    return counted.size();
  }

  Ex at_most_a_tile(Ex count) {
    Ex size = integer(tile_samples);
    return sel(bin(BOp::ILt, count, size), count, size);
  }

  /// A walk over sites in strips of a tile's length.
  Block tile_strips(stmt::MapFor producer, Stmt reduce, Reg start) {
    Ex count = producer.count;
    Ex size = integer(tile_samples);
    Reg strip = reg("strip", Ty::Int);
    Reg end = reg("tile_end", Ty::Int);
    Ex zero = integer(0);
    Ex strips = bin(BOp::IAdd, bin(BOp::IDiv, count, size),
                    sel(bin(BOp::INe, bin(BOp::IRem, count, size), zero), integer(1), zero));
    reduce.as<stmt::MapReduce>()->count = bin(BOp::ISub, r(end), r(start));
    Block strip_body{
        stmt::Let{start, bin(BOp::IMul, r(strip), size)},
        stmt::Let{end, sel(bin(BOp::ILt, bin(BOp::ISub, count, r(start)), size), count,
                           bin(BOp::IAdd, r(start), size))},
        stmt::For{producer.variable, r(start), r(end), std::move(producer.body)},
        std::move(reduce),
    };
    return {stmt::For{strip, zero, strips, std::move(strip_body)}};
  }

  /// A walk over a box of several axes, a row of its last axis at a time. The serial form of the
  /// box, with the reduction after its innermost loop.
  Block tile_rows(stmt::MapBox box, Stmt reduce, Reg start) {
    const stmt::MapBox::LoopAxis& last = box.axes.back();
    reduce.as<stmt::MapReduce>()->count = last.range.extent;
    Block row = std::move(box.body);
    row.insert(row.begin(), stmt::Let{last.coordinate, r(last.variable)});
    row.push_back(stmt::Assign{box.site, bin(BOp::IAdd, r(box.site), integer(1))});
    Block nest{stmt::Let{start, r(box.site)},
               stmt::For{last.variable, last.range.start,
                         bin(BOp::IAdd, last.range.start, last.range.extent), std::move(row)},
               std::move(reduce)};
    for (auto axis = box.axes.rbegin() + 1; axis != box.axes.rend(); ++axis) {
      nest.insert(nest.begin(), stmt::Let{axis->coordinate, r(axis->variable)});
      Ex end = bin(BOp::IAdd, axis->range.start, axis->range.extent);
      nest = {stmt::For{axis->variable, axis->range.start, end, std::move(nest)}};
    }
    nest.insert(nest.begin(), stmt::Let{box.site, integer(0)});
    return nest;
  }

  Reductions reductions_;
  std::vector<Reg> answered_;
  std::unordered_map<Reg, Ex> definitions_;
};

}  // namespace

void fuse_sites(Unit& unit, Reductions reductions) {
  Fusion fusion(unit, reductions);
  fusion.fuse_in(unit.body, false);
}

}  // namespace sorvel::kernel::lower
