#include "sorvel/kernel/lower/tile_sums.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// An addition of `term` to the register `sum`, in place, with the sum on the left or the right.
struct Addition {
  Reg sum;
  Ex term;
  bool sum_first;
};

class TileSums : Builder {
 public:
  explicit TileSums(Unit& unit) : Builder(unit) {}

  void rewrite(Block& block) {
    for (std::size_t at = 0; at < block.size(); ++at) {
      for (Block* inner : blocks(block[at])) rewrite(*inner);
    }
    for (std::size_t at = 0; at < block.size(); ++at) {
      std::size_t end = pieces_end(block, at);
      if (end < block.size() && join(block, at, end)) {
        block.erase(block.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
  }

  /// Drops the making and the freeing of the planes that no statement reads any longer.
  void drop_planes(Block& block) const {
    std::erase_if(block, [&](const Stmt& statement) {
      const auto* alloc = statement.as<stmt::Alloc>();
      const auto* free = statement.as<stmt::Free>();
      return (alloc && joined_.contains(alloc->reg)) || (free && joined_.contains(free->reg));
    });
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) drop_planes(*inner);
    }
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  /// Whether `target` stands anywhere inside `expression`. An operand has a lower index than its
  /// expression, so nothing below the target's index can hold it.
  bool mentions(Ex expression, Ex target) const {
    std::unordered_set<Ex> seen;
    return mentions(expression, target, seen);
  }

  bool mentions(Ex expression, Ex target, std::unordered_set<Ex>& seen) const {
    if (expression == target) return true;
    if (expression.index < target.index || !seen.insert(expression).second) return false;
    return std::ranges::any_of(operands(exprs()[expression]),
                               [&](Ex operand) { return mentions(operand, target, seen); });
  }

  /// The statements of the unit whose own expressions mention `target`.
  std::size_t statements_mentioning(Ex target) const {
    std::size_t found = 0;
    for_each_statement(unit().body, [&](const Stmt& statement) {
      for (Ex expression : expressions(statement)) {
        if (mentions(expression, target)) {
          ++found;
          break;
        }
      }
    });
    return found;
  }

  /// The registers that an expression reads.
  void read_registers(Ex expression, RegSet& into) const {
    if (auto read = exprs().as<ex::R>(expression)) into.insert(read->reg);
    for (Ex operand : operands(exprs()[expression])) read_registers(operand, into);
  }

  /// Whether `index` stands in `expression` only as the index of loads of planes, which `loads`
  /// then gathers, each with its plane.
  bool reads_tiles_at(Ex expression, Ex index, std::unordered_map<Ex, Reg>& loads) const {
    if (auto load = exprs().as<ex::Load>(expression); load && load->index == index) {
      auto plane = exprs().as<ex::R>(load->plane);
      if (!plane) return false;
      loads.emplace(expression, plane->reg);
      return true;
    }
    if (expression == index) return false;
    return std::ranges::all_of(operands(exprs()[expression]),
                               [&](Ex operand) { return reads_tiles_at(operand, index, loads); });
  }

  std::optional<Addition> addition(const Stmt& statement) {
    const auto* assign = statement.as<stmt::Assign>();
    if (!assign) return std::nullopt;
    auto add = exprs().as<ex::Bin>(assign->value);
    if (!add || add->op != BOp::IAdd) return std::nullopt;
    Ex sum = r(assign->reg);
    if (add->left == sum) return Addition{assign->reg, add->right, true};
    if (add->right == sum) return Addition{assign->reg, add->left, false};
    return std::nullopt;
  }

  /// Past the loops from `at` on that are the pieces of one loop cut at bounds: each a `For` of
  /// the same variable from where the one before it ends.
  static std::size_t pieces_end(const Block& block, std::size_t at) {
    const auto* first = block[at].as<stmt::For>();
    if (!first) return block.size();
    std::size_t end = at + 1;
    while (end < block.size()) {
      const auto* next = block[end].as<stmt::For>();
      const auto* last = block[end - 1].as<stmt::For>();
      if (!next || next->variable != first->variable || next->lower != last->upper) break;
      ++end;
    }
    return end;
  }

  /// The place in its tile that the producer, the pieces from `at` below `end`, stores each pass's
  /// samples at, where the reduction after it reads every pass's and no more: its variable less
  /// its lower bound, or a register that each pass steps by one at its end less that register's
  /// value before the loop.
  std::optional<Ex> tile_place(const Block& block, std::size_t at, std::size_t end) {
    const auto& first = *block[at].as<stmt::For>();
    const auto& last = *block[end - 1].as<stmt::For>();
    const auto& reduce = *block[end].as<stmt::For>();
    if (constant(reduce.lower) != 0) return std::nullopt;
    auto extent = exprs().as<ex::Bin>(reduce.upper);
    bool same_passes = (extent && extent->op == BOp::ISub && extent->left == last.upper &&
                        extent->right == first.lower);
    std::optional<std::int64_t> lower = folded(first.lower);
    std::optional<std::int64_t> upper = folded(last.upper);
    std::optional<std::int64_t> count = folded(reduce.upper);
    if (!same_passes && !(lower && upper && count && *upper - *lower == *count)) {
      return std::nullopt;
    }
    if (end - at == 1) return step_place(block, at);
    // Pieces store at one register stepped through them all; each piece's variable less its own
    // lower bound would start each piece's samples at the tile's start again.
    std::optional<Ex> place = step_place(block, at);
    for (std::size_t piece = at + 1; place && piece < end; ++piece) {
      std::optional<Reg> stepped = step_of(*block[piece].as<stmt::For>());
      if (!stepped || r(*stepped) != exprs().as<ex::Bin>(*place)->left) return std::nullopt;
    }
    if (place && !step_of(first)) return std::nullopt;
    return place;
  }

  /// The register that each pass of the loop steps by one at its end, and nothing else writes.
  std::optional<Reg> step_of(const stmt::For& producer) {
    if (producer.body.empty()) return std::nullopt;
    const auto* step = producer.body.back().as<stmt::Assign>();
    auto stepped = step ? exprs().as<ex::Bin>(step->value) : std::nullopt;
    if (!stepped || stepped->op != BOp::IAdd || stepped->left != r(step->reg) ||
        constant(stepped->right) != 1) {
      return std::nullopt;
    }
    for (std::size_t statement = 0; statement + 1 < producer.body.size(); ++statement) {
      if (std::ranges::count(written_within(producer.body[statement]), step->reg)) {
        return std::nullopt;
      }
    }
    return step->reg;
  }

  std::optional<Ex> step_place(const Block& block, std::size_t at) {
    const auto& producer = *block[at].as<stmt::For>();
    if (producer.body.empty()) return std::nullopt;
    const auto* step = producer.body.back().as<stmt::Assign>();
    auto stepped = step ? exprs().as<ex::Bin>(step->value) : std::nullopt;
    if (!stepped || stepped->op != BOp::IAdd || stepped->left != r(step->reg) ||
        constant(stepped->right) != 1) {
      return bin(BOp::ISub, r(producer.variable), producer.lower);
    }
    Reg position = step->reg;
    for (std::size_t statement = 0; statement + 1 < producer.body.size(); ++statement) {
      if (std::ranges::count(written_within(producer.body[statement]), position)) {
        return std::nullopt;
      }
    }
    for (std::size_t before = at; before-- > 0;) {
      const auto* start = block[before].as<stmt::Let>();
      if (start && start->value == r(position)) return bin(BOp::ISub, r(position), r(start->reg));
      if (std::ranges::count(written(block[before]), position)) return std::nullopt;
    }
    return std::nullopt;
  }

  /// Whether `producer` stores each of `planes` once, at its own level, at `site`, and mentions
  /// them nowhere else; and then where.
  std::optional<std::unordered_map<Reg, std::size_t>> stores_of(const stmt::For& producer,
                                                                const RegSet& planes, Ex site) {
    std::unordered_map<Reg, std::size_t> stores;
    for (std::size_t at = 0; at < producer.body.size(); ++at) {
      const auto* store = producer.body[at].as<stmt::Store>();
      auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
      if (!plane || !planes.contains(plane->reg)) continue;
      if (store->index != site || mentions(store->value, store->plane)) return std::nullopt;
      if (!stores.emplace(plane->reg, at).second) return std::nullopt;
    }
    if (stores.size() != planes.size()) return std::nullopt;
    return stores;
  }

  /// Adds the terms of the reduction after the producer, the pieces from `at` below `end`, in each
  /// piece, where it may. The pieces run the passes of the reduction in its order, so each term
  /// is added where its pass stands.
  bool join(Block& block, std::size_t at, std::size_t end) {
    const auto* reduce = block[end].as<stmt::For>();
    if (!reduce) return false;
    std::optional<Ex> site = tile_place(block, at, end);
    if (!site) return false;
    Ex index = r(reduce->variable);
    std::vector<Addition> additions;
    std::unordered_map<Ex, Reg> loads;
    RegSet sums;
    RegSet terms_read;
    for (const Stmt& statement : reduce->body) {
      std::optional<Addition> added = addition(statement);
      if (!added || !reads_tiles_at(added->term, index, loads)) return false;
      additions.push_back(*added);
      sums.insert(added->sum);
      read_registers(added->term, terms_read);
    }
    if (additions.empty()) return false;
    RegSet planes;
    for (const auto& [load, plane] : loads) planes.insert(plane);
    // Each term is worked out at its site where it was worked out after the producer, so it may
    // read nothing that the producer changes, and the producer nothing that the sums hold.
    RegSet changed;
    for (std::size_t piece = at; piece < end; ++piece) {
      for (Reg reg : written_within(block[piece])) changed.insert(reg);
    }
    for (Reg reg : terms_read) {
      if (changed.contains(reg) && !planes.contains(reg) && reg != reduce->variable) return false;
    }
    for (Reg sum : sums) {
      Ex read = r(sum);
      bool seen = false;
      for (std::size_t piece = at; piece < end; ++piece) {
        visit_within(block[piece], [&](const Stmt& statement) {
          for (Ex expression : expressions(statement)) seen = seen || mentions(expression, read);
        });
      }
      if (seen || changed.contains(sum)) return false;
    }
    std::vector<std::unordered_map<Reg, std::size_t>> stores;
    for (std::size_t piece = at; piece < end; ++piece) {
      auto found = stores_of(*block[piece].as<stmt::For>(), planes, *site);
      if (!found) return false;
      stores.push_back(std::move(*found));
    }
    // The producer's stores and the reduction's terms are all that read the planes.
    for (Reg plane : planes) {
      std::size_t readers = static_cast<std::size_t>(std::ranges::count_if(
          additions, [&](const Addition& added) { return mentions(added.term, r(plane)); }));
      if (statements_mentioning(r(plane)) != readers + (end - at)) return false;
    }

    for (std::size_t piece = at; piece < end; ++piece) {
      auto* producer = block[piece].as<stmt::For>();
      std::unordered_map<Ex, Ex> samples;
      for (const auto& [plane, stored_at] : stores[piece - at]) {
        const auto& store = *producer->body[stored_at].as<stmt::Store>();
        Reg sample = reg(unit().reg(plane).name, ty_of(store.value));
        producer->body[stored_at] = stmt::Let{sample, store.value};
        for (const auto& [load, loaded] : loads) {
          if (loaded == plane) samples.emplace(load, r(sample));
        }
      }
      std::unordered_map<Ex, Ex> done;
      for (const Addition& added : additions) {
        Ex term = substituted(added.term, samples, done);
        Ex sum = r(added.sum);
        producer->body.push_back(stmt::Assign{
            added.sum, added.sum_first ? bin(BOp::IAdd, sum, term) : bin(BOp::IAdd, term, sum)});
      }
    }
    for (Reg plane : planes) joined_.insert(plane);
    return true;
  }

  RegSet joined_;
};

}  // namespace

void add_tiles_where_made(Unit& unit) {
  TileSums sums(unit);
  sums.rewrite(unit.body);
  sums.drop_planes(unit.body);
}

}  // namespace sorvel::kernel::lower
