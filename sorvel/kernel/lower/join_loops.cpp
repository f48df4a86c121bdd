#include "sorvel/kernel/lower/join_loops.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {
namespace {

class Joining : SiteLoops {
 public:
  explicit Joining(Unit& unit) : SiteLoops(unit) {}

  void join_in(Block& block) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) join_in(*inner);
    }
    for (std::size_t at = 0; at < block.size(); ++at) {
      while (join_at(block, at)) {
      }
    }
  }

 private:
  using Planes = std::unordered_set<Ex>;

  /// What a loop's site registers are to be read as in the loop that it joins, or none where the
  /// two do not walk the same sites.
  std::optional<std::unordered_map<Ex, Ex>> same_sites(const Stmt& first, const Stmt& second) {
    if (const auto* into = first.as<stmt::MapFor>()) {
      const auto* from = second.as<stmt::MapFor>();
      if (!from || resolved(from->count) != resolved(into->count)) return std::nullopt;
      return std::unordered_map<Ex, Ex>{{r(from->variable), r(into->variable)}};
    }
    const auto* into = first.as<stmt::MapBox>();
    const auto* from = second.as<stmt::MapBox>();
    if (!into || !from || into->axes.size() != from->axes.size()) return std::nullopt;
    std::unordered_map<Ex, Ex> replace{{r(from->site), r(into->site)}};
    for (std::size_t axis = 0; axis < into->axes.size(); ++axis) {
      const Axis& kept = into->axes[axis].range;
      const Axis& taken = from->axes[axis].range;
      if (resolved(kept.start) != resolved(taken.start) ||
          resolved(kept.extent) != resolved(taken.extent)) {
        return std::nullopt;
      }
      replace.emplace(r(from->axes[axis].variable), r(into->axes[axis].variable));
      replace.emplace(r(from->axes[axis].coordinate), r(into->axes[axis].coordinate));
    }
    return replace;
  }

  /// The planes that `plane` may name: both of a `Sel`, and each through the registers that are
  /// other names of it.
  void named_planes(Ex plane, Planes& named) const {
    plane = resolved(plane);
    if (std::optional<ex::Sel> chosen = exprs().as<ex::Sel>(plane)) {
      named_planes(chosen->then, named);
      named_planes(chosen->otherwise, named);
      return;
    }
    named.insert(plane);
  }

  Planes stores_of(const Stmt& loop) const {
    Planes planes;
    for_each_statement(*blocks(loop).front(), [&](const Stmt& statement) {
      if (const auto* store = statement.as<stmt::Store>()) named_planes(store->plane, planes);
      if (const auto* copy = statement.as<stmt::Copy>()) named_planes(copy->destination, planes);
    });
    return planes;
  }

  /// The registers that the body of a loop defines or changes.
  static RegSet defined_inside(const Stmt& loop) {
    RegSet found;
    for (const Stmt& statement : *blocks(loop).front()) found.merge(defined(statement));
    return found;
  }

  /// Whether either loop reads or writes a register that the other's body writes.
  bool share_registers(const Stmt& first, const Stmt& second) const {
    auto meets = [](const RegSet& written, const RegSet& used) {
      return std::ranges::any_of(written, [&](Reg reg) { return used.contains(reg); });
    };
    return meets(defined_inside(first), registers(second)) ||
           meets(defined_inside(second), registers(first));
  }

  /// Whether a statement names one of the planes, by any of its names.
  bool touches(const Stmt& statement, const Planes& planes) const {
    if (planes.empty()) return false;
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex read) {
          if (!exprs().as<ex::R>(read) && !exprs().as<ex::Port>(read)) return false;
          Planes named;
          named_planes(read, named);
          return std::ranges::any_of(named, [&](Ex plane) { return planes.contains(plane); });
        });
      });
    });
  }

  /// Whether a statement only defines registers, checked or not, checks or allocates: it may stand
  /// before the joined loop instead.
  static bool only_defines(const Stmt& statement) {
    return !any_statement(statement, [](const Stmt& inner) {
      return !inner.as<stmt::Let>() && !inner.as<stmt::Ring>() && !inner.as<stmt::Check>() &&
             !inner.as<stmt::Alloc>() && !inner.as<stmt::If>();
    });
  }

  /// Joins the loop at `at` with the next loop over its sites, where it may, and answers whether
  /// it did.
  bool join_at(Block& block, std::size_t at) {
    if (!block[at].as<stmt::MapFor>() && !block[at].as<stmt::MapBox>()) return false;
    RegSet first_registers = registers(block[at]);
    Planes first_stores = stores_of(block[at]);
    bool between_fail = false;
    std::size_t next = at + 1;
    for (; next < block.size(); ++next) {
      const Stmt& between = block[next];
      if (between.as<stmt::MapFor>() || between.as<stmt::MapBox>()) break;
      if (!only_defines(between) || touches(between, first_stores)) return false;
      between_fail = between_fail || can_fail(between);
      for (Reg reg : defined(between)) {
        if (first_registers.contains(reg)) return false;
      }
    }
    if (next == block.size()) return false;
    std::optional<std::unordered_map<Ex, Ex>> replace = same_sites(block[at], block[next]);
    if (!replace) return false;
    if (share_registers(block[at], block[next]) || touches(block[next], first_stores) ||
        touches(block[at], stores_of(block[next]))) {
      return false;
    }
    if (can_fail(block[at]) && (between_fail || can_fail(block[next]))) return false;

    Block work = std::move(*blocks(block[next]).front());
    substitute(work, *replace);
    Block& body = *blocks(block[at]).front();
    for (Stmt& statement : work) body.push_back(std::move(statement));
    reassemble(block, {at, at, next}, {},
               [&](Block& into) { into.push_back(std::move(block[at])); });
    return true;
  }
};

}  // namespace

void join_loops(Unit& unit) {
  Joining joining(unit);
  joining.join_in(unit.body);
}

}  // namespace sorvel::kernel::lower
