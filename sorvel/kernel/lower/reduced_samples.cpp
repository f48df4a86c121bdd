#include "sorvel/kernel/lower/reduced_samples.h"

#include <optional>
#include <unordered_map>

#include "sorvel/kernel/lower/site_loops.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The most statements of a producer whose value a reduction works out in its lane: a few
/// operations a site, which a tile would not repay, and an expression that stays shallow.
constexpr std::size_t cheap_statements = 16;

class Samples : SiteLoops {
 public:
  explicit Samples(Unit& unit) : SiteLoops(unit) {}

  void take_in(Block& block) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) take_in(*inner);
    }
    for (std::size_t at = 0; at < block.size();) {
      if (!take_at(block, at)) {
        ++at;
        continue;
      }
      // The statements from the producer's place on have moved up over it.
      learn_definitions();
      at = 0;
    }
  }

 private:
  /// A plane that a producer stores at its site, and the value stored there, through the
  /// registers that its body defines.
  struct Stored {
    Reg plane;
    Ex value;
  };

  std::optional<Stored> stored_value(const stmt::MapFor& producer) {
    const Block& body = producer.body;
    if (body.empty() || body.size() > cheap_statements) return std::nullopt;
    std::unordered_map<Ex, Ex> values;
    for (std::size_t at = 0; at + 1 < body.size(); ++at) {
      const auto* let = body[at].as<stmt::Let>();
      if (!let || calls(let->value)) return std::nullopt;
      std::unordered_map<Ex, Ex> done;
      values[r(let->reg)] = substituted(let->value, values, done);
    }
    const auto* store = body.back().as<stmt::Store>();
    if (!store || store->index != r(producer.variable) || calls(store->value)) return std::nullopt;
    auto plane = exprs().as<ex::R>(store->plane);
    if (!plane) return std::nullopt;
    std::unordered_map<Ex, Ex> done;
    return Stored{plane->reg, substituted(store->value, values, done)};
  }

  bool calls(Ex expression) const {
    return any_expression(exprs(), expression,
                          [&](Ex inner) { return exprs().as<ex::Call>(inner).has_value(); });
  }

  /// The planes that an expression loads, by any of their names.
  Planes loaded(Ex expression) const {
    Planes planes;
    any_expression(exprs(), expression, [&](Ex inner) {
      if (auto load = exprs().as<ex::Load>(inner)) named_planes(load->plane, planes);
      return false;
    });
    return planes;
  }

  /// Whether another statement of the block than the one at `except` reduces over `count` and
  /// reads only planes that the block does not fill, as a field's own reductions do: it stays a
  /// reduction until the loops are joined. One that reads what a producer fills is fused with it,
  /// with the other readers of that producer and of the producers beside it.
  bool reduces_over(const Block& block, Ex count, std::size_t except) const {
    Planes filled;
    for (const Stmt& statement : block) filled.merge(stored_within(statement));
    auto reads_filled = [&](Ex value) {
      return std::ranges::any_of(loaded(value), [&](Ex plane) { return filled.contains(plane); });
    };
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (at == except) continue;
      if (const auto* reduce = block[at].as<stmt::MapReduce>();
          reduce && resolved(reduce->count) == count &&
          std::ranges::none_of(reduce->lanes, [&](const stmt::MapReduce::Lane& lane) {
            return reads_filled(lane.value);
          })) {
        return true;
      }
      if (const auto* arg = block[at].as<stmt::MapArg>();
          arg && resolved(arg->count) == count && !reads_filled(arg->value)) {
        return true;
      }
    }
    return false;
  }

  /// Takes the producer at `at` into the reduction that reads it, where it may, and answers
  /// whether it did.
  bool take_at(Block& block, std::size_t at) {
    const auto* producer = block[at].as<stmt::MapFor>();
    if (!producer) return false;
    std::optional<Stored> stored = stored_value(*producer);
    if (!stored) return false;
    Ex count = resolved(producer->count);
    RegSet plane{stored->plane};
    std::optional<std::size_t> alloc, free, consumer;
    for (std::size_t place = 0; place < block.size(); ++place) {
      if (place == at) continue;
      const auto* made = block[place].as<stmt::Alloc>();
      const auto* freed = block[place].as<stmt::Free>();
      if (made && made->reg == stored->plane) {
        if (place > at) return false;
        alloc = place;
      } else if (freed && freed->reg == stored->plane) {
        if (place < at) return false;
        free = place;
      } else if (!mentions(block[place], plane)) {
        continue;
      } else if (!consumer && place > at) {
        consumer = place;
      } else {
        return false;
      }
    }
    if (!alloc || !free || !consumer) return false;
    auto* reduce = block[*consumer].as<stmt::MapReduce>();
    if (!reduce || resolved(reduce->count) != count) return false;
    // The samples are worked out later, past what stands between: it must leave what they read
    // as it was, as the producers of the other reductions of the field do.
    Planes read = loaded(stored->value);
    for (std::size_t between = at + 1; between < *consumer; ++between) {
      const Stmt& statement = block[between];
      if (movable(statement)) continue;
      if (!is_map_form(statement) || std::ranges::any_of(stored_within(statement), [&](Ex plane) {
            return read.contains(plane);
          })) {
        return false;
      }
    }
    Ex index = r(reduce->variable);
    for (const stmt::MapReduce::Lane& lane : reduce->lanes) {
      if (!read_only_at(lane.value, plane, index)) return false;
    }
    if (!reduces_over(block, count, *consumer)) return false;

    std::unordered_map<Ex, Ex> at_index{{r(producer->variable), index}};
    std::unordered_map<Ex, Ex> done;
    Ex value = substituted(stored->value, at_index, done);
    for (stmt::MapReduce::Lane& lane : reduce->lanes) {
      std::unordered_map<Ex, Ex> samples;
      any_expression(exprs(), lane.value, [&](Ex inner) {
        if (auto load = exprs().as<ex::Load>(inner); load && mentions(load->plane, plane)) {
          samples.emplace(inner, value);
        }
        return false;
      });
      std::unordered_map<Ex, Ex> replaced;
      lane.value = substituted(lane.value, samples, replaced);
    }
    for (std::size_t place : {*free, at, *alloc}) {
      block.erase(block.begin() + static_cast<std::ptrdiff_t>(place));
    }
    return true;
  }
};

}  // namespace

void reduce_samples_in_place(Unit& unit) {
  Samples samples(unit);
  samples.take_in(unit.body);
}

}  // namespace sorvel::kernel::lower
