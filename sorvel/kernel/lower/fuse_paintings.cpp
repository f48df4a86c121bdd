#include "sorvel/kernel/lower/fuse_paintings.h"

#include <algorithm>

namespace sorvel::kernel::lower {
namespace {

class Paintings {
 public:
  explicit Paintings(SiteLoops& loops) : loops_(loops) {}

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
    std::optional<std::unordered_map<Reg, Ex>> values =
        loops_.stored(body, store->index, allocated);
    if (!values) return std::nullopt;
    return Painter{at, *std::move(values), store->index};
  }

  static bool overlap(const RegSet& some, const RegSet& others) {
    return std::ranges::any_of(some, [&](Reg reg) { return others.contains(reg); });
  }

  /// The registers that a statement defines or changes, and the planes that it stores, at any
  /// depth.
  RegSet changes(const Stmt& statement) const {
    const Exprs& exprs = loops_.exprs();
    std::vector<Reg> planes;
    any_statement(statement, [&](const Stmt& inner) {
      if (const auto* store = inner.as<stmt::Store>()) regs_in(exprs, store->plane, planes);
      if (const auto* copy = inner.as<stmt::Copy>()) regs_in(exprs, copy->destination, planes);
      return false;
    });
    RegSet found = loops_.defined(statement);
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
    return !loops_.can_fail(consumer.body) &&
           std::ranges::all_of(consumer.body, [&](const Stmt& statement) {
             if (statement.as<stmt::Let>()) return true;
             const auto* store = statement.as<stmt::Store>();
             auto plane = store ? loops_.exprs().as<ex::R>(store->plane) : std::nullopt;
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
      } else if (loops_.mentions(block[next], painting.planes) ||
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
    painting.index = loops_.r(consumer->variable);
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
        if (loops_.resolved(alloc->count) != loops_.resolved(count)) return false;
        allocated = true;
      } else if (loops_.mentions(block[before], planes)) {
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
      if (loops_.can_fail(statement)) {
        if (painter(in) || !checks_only(statement) || overlap(loops_.defined(statement), touched) ||
            overlap(loops_.registers(statement), changed)) {
          return false;
        }
      }
      RegSet inside = loops_.registers(statement);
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
      RegSet inside = loops_.registers(block[in]);
      touched.insert(inside.begin(), inside.end());
      inside = changes(block[in]);
      changed.insert(inside.begin(), inside.end());
      paint_fails = paint_fails || loops_.can_fail(block[in]);
    }
    for (Reg plane : painting.planes) changed.erase(plane);
    const Stmt& consumer = block[painting.consumer];
    if (!sitewise(*consumer.as<stmt::MapFor>(), painting.index, touched)) return false;
    for (std::size_t between = last + 1; between < painting.consumer; ++between) {
      if (!loops_.movable(block[between])) return false;
      if (paint_fails && loops_.can_fail(block[between])) {
        if (!failures_may_lead(block, painting)) return false;
        painting.failures_lead = true;
      }
      if (overlap(loops_.defined(block[between]), touched) ||
          overlap(loops_.registers(block[between]), changed)) {
        return false;
      }
    }
    bool elsewhere = any_statement(consumer, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return !loops_.read_only_at(expression, painting.planes, painting.index);
      });
    });
    if (elsewhere || overlap(loops_.registers(consumer), changed)) return false;
    for (std::size_t after = painting.consumer + 1; after < block.size(); ++after) {
      if (loops_.mentions(block[after], painting.planes)) return false;
    }
    return !loops_.answers_any(painting.planes);
  }

  /// Does the consumer's work in each painter, at the painter's position. The clauses of a
  /// comprehension tile its box, as the checks before them ensure, so the consumer still does its
  /// work once at each site; and were a site painted twice, the later painter's work would stand,
  /// as its sample would.
  std::size_t paint_through(Block& block, Painting& painting) {
    std::size_t first = painting.painters.front().at;
    std::size_t checks = loops_.size_checks(block, first, painting.planes);
    for (Painter& painter : painting.painters) painter.at += checks;
    first += checks;
    painting.consumer += checks;
    std::size_t last = painting.painters.back().at;

    Block work = std::move(block[painting.consumer].as<stmt::MapFor>()->body);
    for (const Painter& painter : painting.painters) {
      std::unordered_map<Ex, Ex> replace{{painting.index, painter.position}};
      for (const auto& [plane, value] : painter.values) {
        replace.emplace(loops_.load(loops_.r(plane), painting.index), value);
      }
      Block copy = work;
      loops_.substitute(copy, replace);
      Block& body = *blocks(block[painter.at]).front();
      std::erase_if(body, [&](const Stmt& statement) {
        return loops_.stores_at_site(statement, painter.position, painting.planes);
      });
      loops_.insert_before_frees(body, std::move(copy));
    }

    if (painting.failures_lead) {
      auto painted = block.begin() + static_cast<std::ptrdiff_t>(first);
      auto failing =
          std::stable_partition(painted, block.begin() + static_cast<std::ptrdiff_t>(last + 1),
                                [&](const Stmt& statement) { return loops_.can_fail(statement); });
      first += static_cast<std::size_t>(failing - painted);
    }
    SiteLoops::Fused fused = loops_.reassemble(block, {first, last, painting.consumer},
                                               painting.planes, [&](Block& into) {
                                                 for (std::size_t in = first; in <= last; ++in) {
                                                   into.push_back(std::move(block[in]));
                                                 }
                                               });
    return fused.end;
  }

 private:
  SiteLoops& loops_;
};

}  // namespace

std::optional<std::size_t> fuse_painting(SiteLoops& loops, Block& block, std::size_t at) {
  Paintings paintings(loops);
  std::optional<Paintings::Painting> painting = paintings.painting_at(block, at);
  if (!painting) return std::nullopt;
  return paintings.paint_through(block, *painting);
}

}  // namespace sorvel::kernel::lower
