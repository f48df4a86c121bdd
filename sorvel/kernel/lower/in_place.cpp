#include "sorvel/kernel/lower/in_place.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {
namespace {

/// The top-level definitions of a field's planes, as read and as written, by leaf.
struct FieldPlanes {
  std::vector<Stmt*> read;
  RegSet read_planes;
  RegSet written_planes;
  /// The plane as read of the leaf that each plane as written holds.
  std::unordered_map<Reg, Reg> read_of;
};

/// What an order of two Ints comes to where their ranges are `left` and `right`, with
/// `equal_too` where the sides may be equal and the answer then does not matter.
std::optional<bool> ordered(BOp op, Range left, Range right, bool equal_too) {
  if (op == BOp::IGt) return ordered(BOp::ILt, right, left, equal_too);
  if (op == BOp::IGe) return ordered(BOp::ILe, right, left, equal_too);
  bool at_most = left.greatest <= right.least;
  bool at_least = left.least >= right.greatest;
  if (op == BOp::ILt) {
    if (left.greatest < right.least || (equal_too && at_most)) return true;
    if (at_least) return false;
  }
  if (op == BOp::ILe) {
    if (at_most) return true;
    if (left.least > right.greatest || (equal_too && at_least)) return false;
  }
  return std::nullopt;
}

class InPlace : SiteLoops {
 public:
  /// A loop moved from `from` in the body to `to`, after the statements between.
  struct Moved {
    std::size_t from;
    std::size_t to;
  };

  explicit InPlace(Unit& unit) : SiteLoops(unit) { take_as_proven(unfailing(unit)); }

  /// Every written field or none: a run of many steps writes the buffers of a field that is not
  /// in place in turn, and where it reads one written in place beside them the optimiser no longer
  /// carries the samples that a step wrote in registers to the next.
  void update() {
    struct Field {
      Slot slot;
      FieldPlanes planes;
      std::vector<std::size_t> loops;
    };
    std::vector<Field> fields;
    for (std::size_t index = 0; index < unit().ports.size(); ++index) {
      const PortSlot& port = unit().ports[index];
      if (!port.written || !port.is_field() || port.takes) continue;
      std::optional<FieldPlanes> planes = planes_of(Slot(index));
      if (!may_be_in_place(port) || !planes) return;
      fields.push_back({Slot(index), std::move(*planes), {}});
    }
    std::vector<Moved> moves;
    for (const Field& field : fields) {
      if (std::optional<Moved> moved = follow_readers(field.planes)) moves.push_back(*moved);
    }
    for (Field& field : fields) {
      std::optional<std::vector<std::size_t>> loops = may_update(field.planes);
      auto joins_a_fold = [&](std::size_t loop) { return checks_a_fold_before(loop); };
      if (!loops || std::ranges::any_of(*loops, joins_a_fold)) {
        put_back(moves);
        return;
      }
      field.loops = std::move(*loops);
    }
    for (const Field& field : fields) update(field.slot, field.planes);
    learn_definitions();
    for (const Field& field : fields) {
      for (std::size_t loop : field.loops) {
        drop_kept_stores(unit().body[loop], field.planes, turn_loops_.contains(loop));
      }
    }
  }

  /// Whether a statement before the loop that can fail checks what a walk of the loop's sites
  /// before it adds up, as a mean of a selection checks its count. The loop then walks with that
  /// fold (see `join_folds_to_maps`), which saves more than a second buffer costs, and the check
  /// follows its stores; so the field keeps its buffers.
  bool checks_a_fold_before(std::size_t loop) {
    const Block& body = unit().body;
    const auto* counted = body[loop].as<stmt::MapFor>();
    const auto* boxed = body[loop].as<stmt::MapBox>();
    if (!counted && !boxed) return false;
    Ex count = resolved(counted ? counted->count : boxed->count);
    for (std::size_t at = 0; at < loop; ++at) {
      const auto* fold = body[at].as<stmt::For>();
      if (!fold || holds<stmt::Store, stmt::For, stmt::Loop>(fold->body) ||
          folded(fold->lower) != 0 || resolved(fold->upper) != count) {
        continue;
      }
      RegSet sums = written_within(body[at]);
      for (std::size_t later = at + 1; later < loop; ++later) {
        if (can_fail(body[later]) && meet(registers(body[later]), sums)) return true;
      }
    }
    return false;
  }

  /// A written field of Real and Int leaves, which its buffers hold as its planes as read do.
  static bool may_be_in_place(const PortSlot& port) {
    return !port.optional && std::ranges::none_of(port.leaves, [](value::Leaf leaf) {
      return leaf == value::Leaf::Bool;
    });
  }

  /// The planes of the field, where the body names them only in a `Let` of its own of each.
  std::optional<FieldPlanes> planes_of(Slot slot) {
    FieldPlanes planes;
    std::vector<std::pair<Reg, std::uint32_t>> written;
    std::unordered_map<std::uint32_t, Reg> read_by_leaf;
    bool elsewhere = false;
    for (Stmt& statement : unit().body) {
      const auto* let = statement.as<stmt::Let>();
      auto read = let ? exprs().as<ex::Port>(let->value) : std::nullopt;
      if (read && read->slot == slot && read->part == PortPart::Plane) {
        planes.read.push_back(&statement);
        planes.read_planes.insert(let->reg);
        read_by_leaf.emplace(read->position, let->reg);
      } else if (read && read->slot == slot && read->part == PortPart::OutPlane) {
        planes.written_planes.insert(let->reg);
        written.emplace_back(let->reg, read->position);
      } else {
        elsewhere = elsewhere || names_planes(statement, slot);
      }
    }
    if (elsewhere || planes.read.size() != unit().port(slot).dim()) return std::nullopt;
    for (auto [reg, leaf] : written) {
      auto found = read_by_leaf.find(leaf);
      if (found != read_by_leaf.end()) planes.read_of.emplace(reg, found->second);
    }
    return planes;
  }

  /// Whether a statement reads a plane of the field other than through a register.
  bool names_planes(const Stmt& statement, Slot slot) const {
    return reads_port(statement, slot, [](PortPart part) {
      return part == PortPart::Plane || part == PortPart::OutPlane || part == PortPart::At ||
             part == PortPart::Bounded;
    });
  }

  /// Whether a statement reads a part of the slot's port that `picked` takes, at any depth.
  bool reads_port(const Stmt& statement, Slot slot,
                  base::FunctionRef<bool(PortPart)> picked) const {
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex part) {
          auto read = exprs().as<ex::Port>(part);
          return read && read->slot == slot && picked(read->part);
        });
      });
    });
  }

  /// The site loops that may update the field in place, if any.
  std::optional<std::vector<std::size_t>> may_update(const FieldPlanes& planes) {
    std::optional<std::size_t> loop = only_loop_naming(planes.written_planes);
    if (loop && read_before({*loop}, planes)) {
      Stmt& statement = unit().body[*loop];
      settle_coordinates(statement);
      learn_definitions();
      read_by_position(statement, planes.read_planes);
      read_at_variable(statement, planes.read_planes);
      std::optional<Producer> producer = producer_of(*this, statement);
      bool apart = producer && (reads_before_writes(*producer->body, producer->site, planes) ||
                                reads_rows_before_writes(statement, planes));
      if (apart && !fails_from(*loop)) return std::vector<std::size_t>{*loop};
    }
    return may_take_turns(planes);
  }

  /// Takes out of a site loop the clamps and the wraps of its coordinates that its own box keeps
  /// idle, as the lowering puts them around a read under a guard and as `clamp` or `mod` of an
  /// index writes them, so that a read through them at the loop's site is one at its site. Every
  /// register holds what it held.
  void settle_coordinates(Stmt& loop) {
    std::unordered_map<Reg, Range> known;
    Block* body = nullptr;
    if (auto* box = loop.as<stmt::MapBox>()) {
      body = &box->body;
      for (const auto& axis : box->axes) {
        std::optional<Range> range = counted(axis.range.start, axis.range.extent);
        if (!range) continue;
        known.emplace(axis.variable, *range);
        known.emplace(axis.coordinate, *range);
      }
    } else if (auto* map = loop.as<stmt::MapFor>()) {
      body = &map->body;
      if (std::optional<Range> range = counted(integer(0), map->count)) {
        known.emplace(map->variable, *range);
      }
    }
    if (!body) return;
    Block kept;
    for (Stmt& statement : *body) {
      auto* let = statement.as<stmt::Let>();
      auto* assign = statement.as<stmt::Assign>();
      if (let || assign) {
        Reg reg = let ? let->reg : assign->reg;
        Ex& value = let ? let->value : assign->value;
        value = settled(value, known);
        auto same = exprs().as<ex::R>(value);
        if (assign && same && same->reg == reg) continue;
        if (MaybeRange range = span(value, known)) {
          known.insert_or_assign(reg, *range);
        } else {
          known.erase(reg);
        }
      } else if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare) {
        // Where its operands' ranges keep it from overflowing, a checked operation gives its
        // exact answer, guarded or not.
        MaybeRange left = span(ring->left, known);
        MaybeRange right = span(ring->right, known);
        MaybeRange range = left && right ? combined(plain(ring->op), *left, *right) : std::nullopt;
        if (range) {
          known.insert_or_assign(ring->reg, *range);
        } else {
          known.erase(ring->reg);
        }
      } else {
        any_statement(statement, [&](const Stmt& inner) {
          for (Reg reg : written(inner)) known.erase(reg);
          return false;
        });
      }
      kept.push_back(std::move(statement));
    }
    *body = std::move(kept);
  }

  /// The positions from `start` on of a span of `extent`, both constants.
  std::optional<Range> counted(Ex start, Ex extent) const {
    std::optional<std::int64_t> first = constant(resolved(start));
    std::optional<std::int64_t> count = constant(resolved(extent));
    if (!first || !count || *count <= 0 || *first > INT64_MAX - *count) return std::nullopt;
    return Range{*first, *first + *count - 1};
  }

  /// An expression with a selection that the ranges decide taken, and a remainder of a dividend
  /// that already lies below the divisor, from 0, the dividend.
  Ex settled(Ex expression, const std::unordered_map<Reg, Range>& known) const {
    if (auto node = exprs().as<ex::Sel>(expression)) {
      auto test = exprs().as<ex::Bin>(node->condition);
      MaybeRange left = test ? span(test->left, known) : std::nullopt;
      MaybeRange right = test ? span(test->right, known) : std::nullopt;
      if (!left || !right) return expression;
      bool between_sides = (node->then == test->left && node->otherwise == test->right) ||
                           (node->then == test->right && node->otherwise == test->left);
      std::optional<bool> answer = ordered(test->op, *left, *right, between_sides);
      if (!answer) return expression;
      return settled(*answer ? node->then : node->otherwise, known);
    }
    auto node = exprs().as<ex::Bin>(expression);
    if (!node || node->op != BOp::IRem) return expression;
    MaybeRange dividend = span(node->left, known);
    std::optional<std::int64_t> divisor = constant(resolved(node->right));
    bool below = dividend && divisor && dividend->least >= 0 && dividend->greatest < *divisor;
    return below ? node->left : expression;
  }

  /// The range of an Int expression of the loop, as far as the ranges of its coordinates and of
  /// the registers defined so far go.
  MaybeRange span(Ex expression, const std::unordered_map<Reg, Range>& known) const {
    if (auto read = exprs().as<ex::R>(expression); read && known.contains(read->reg)) {
      return known.at(read->reg);
    }
    expression = resolved(expression);
    if (auto literal = exprs().as<ex::I>(expression)) {
      if (literal->carrier_limit) return std::nullopt;
      return Range{literal->value, literal->value};
    }
    if (auto read = exprs().as<ex::R>(expression)) {
      auto found = known.find(read->reg);
      return found == known.end() ? std::nullopt : MaybeRange(found->second);
    }
    if (auto node = exprs().as<ex::Sel>(expression)) {
      return joined(span(node->then, known), span(node->otherwise, known));
    }
    auto node = exprs().as<ex::Bin>(expression);
    if (!node) return std::nullopt;
    MaybeRange left = span(node->left, known);
    MaybeRange right = span(node->right, known);
    if (node->op == BOp::IRem) return remainder(left, right);
    bool ring = node->op == BOp::IAdd || node->op == BOp::ISub || node->op == BOp::IMul;
    return ring && left && right ? combined(node->op, *left, *right) : std::nullopt;
  }

  /// Has a loop over a range read the samples of `planes` at its variable, through the registers
  /// that hold it at each pass, by the variable itself.
  void read_at_variable(Stmt& reader, const RegSet& planes) {
    auto* map = reader.as<stmt::MapFor>();
    if (!map) return;
    Lets lets = lets_of(map->body);
    std::unordered_map<Ex, Ex> by_variable;
    Ex variable = r(map->variable);
    for_each_statement(map->body, [&](const Stmt& statement) {
      for (Ex expression : expressions(statement)) {
        any_expression(exprs(), expression, [&](Ex inner) {
          auto read = exprs().as<ex::Load>(inner);
          auto plane = read ? exprs().as<ex::R>(read->plane) : std::nullopt;
          if (plane && planes.contains(plane->reg) && through(read->index, lets) == variable &&
              read->index != variable) {
            by_variable.emplace(inner, load(read->plane, variable));
          }
          return false;
        });
      }
    });
    if (!by_variable.empty()) substitute(map->body, by_variable);
  }

  /// The registers that a loop's body defines once, by a `Let` at its top, with what they hold,
  /// and how many statements write each register that the body writes.
  struct Lets {
    std::unordered_map<Reg, Ex> values;
    std::unordered_map<Reg, int> writes;
  };

  static Lets lets_of(const Block& body) {
    Lets lets;
    for_each_statement(body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++lets.writes[reg];
    });
    for (const Stmt& statement : body) {
      const auto* let = statement.as<stmt::Let>();
      if (let && lets.writes[let->reg] == 1) lets.values.emplace(let->reg, let->value);
    }
    return lets;
  }

  /// An expression through the registers that hold one value at each pass.
  Ex through(Ex expression, const Lets& lets) const {
    for (;;) {
      expression = resolved(expression);
      auto read = exprs().as<ex::R>(expression);
      auto found = read ? lets.values.find(read->reg) : lets.values.end();
      if (found == lets.values.end()) return expression;
      expression = found->second;
    }
  }

  /// Whether an expression reads only registers that hold one value at each pass, so that it
  /// gives the same wherever it stands after their definitions.
  bool steady(Ex expression, const Lets& lets) const {
    std::vector<Reg> read;
    regs_in(exprs(), expression, read);
    return std::ranges::all_of(
        read, [&](Reg reg) { return lets.values.contains(reg) || !lets.writes.contains(reg); });
  }

  /// In place, a store of the sample that the loop has read at its site from the same leaf leaves
  /// the plane as it was, and goes; where a selection picks that sample, the store becomes a branch
  /// that stores the other arm alone. So where the branch's test is decided, as in the middle of a
  /// box whose rim alone is written, the loop there stores nothing. Only a leaf stored once in the
  /// loop, at its site, is so: its one load at the site then reads the sample as given.
  void drop_kept_stores(Stmt& loop, const FieldPlanes& planes, bool turn) {
    std::optional<Producer> producer = producer_of(*this, loop);
    if (!producer) return;
    Block& body = *producer->body;
    Lets lets = lets_of(body);
    std::unordered_map<Reg, int> stores;  // By the plane as read of the leaf stored.
    for_each_statement(body, [&](const Stmt& statement) {
      const auto* store = statement.as<stmt::Store>();
      auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
      auto read = plane ? planes.read_of.find(plane->reg) : planes.read_of.end();
      if (read != planes.read_of.end()) ++stores[read->second];
    });
    Block kept;
    std::vector<std::size_t> branches;
    for (Stmt& statement : body) {
      const auto* store = statement.as<stmt::Store>();
      auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
      auto read = plane ? planes.read_of.find(plane->reg) : planes.read_of.end();
      std::optional<Block> apart;
      if (read != planes.read_of.end() && stores[read->second] == 1 &&
          (store->index == producer->site || turn_sites_.contains(store->index))) {
        KeptStore kept_store{*store, read->second, lets};
        apart = kept_apart(store->value, kept_store, 0);
      }
      if (!apart) {
        kept.push_back(std::move(statement));
        continue;
      }
      for (Stmt& part : *apart) kept.push_back(std::move(part));
      if (turn && !apart->empty()) branches.push_back(kept.size() - 1);
    }
    body = std::move(kept);
    if (branches.empty()) return;
    branches = joined_branches(body, branches);
    // What leaves the body for one branch's arm may stand before the others too.
    for (std::size_t& at : branches) {
      std::vector<bool> gone = sink_into_stored_arm(body, at);
      for (std::size_t& place : branches) {
        place -= static_cast<std::size_t>(std::count(
            gone.begin(), gone.begin() + static_cast<std::ptrdiff_t>(std::min(place, gone.size())),
            true));
      }
    }
    read_own_site_where_kept(body, branches, planes.read_planes);
  }

  /// Joins each run of branches of the leaves' stores, one right after another on the same test,
  /// into the first of the run, which then stores every leaf where it takes the new value: a read
  /// that several leaves' new values share then moves into the one arm. The places of the
  /// branches that are left.
  static std::vector<std::size_t> joined_branches(Block& body,
                                                  const std::vector<std::size_t>& branches) {
    std::vector<std::size_t> left;
    std::vector<bool> gone(body.size(), false);
    for (std::size_t at : branches) {
      auto& branch = *body[at].as<stmt::If>();
      auto* first =
          !left.empty() && left.back() + 1 == at ? body[left.back()].as<stmt::If>() : nullptr;
      if (first && first->condition == branch.condition &&
          first->then.empty() == branch.then.empty()) {
        for (Stmt& statement : branch.then) first->then.push_back(std::move(statement));
        for (Stmt& statement : branch.otherwise) first->otherwise.push_back(std::move(statement));
        gone[at] = true;
        continue;
      }
      left.push_back(at);
    }
    Block kept;
    std::vector<std::size_t> places;
    for (std::size_t position = 0; position < body.size(); ++position) {
      if (gone[position]) continue;
      if (std::ranges::find(left, position) != left.end()) places.push_back(kept.size());
      kept.push_back(std::move(body[position]));
    }
    body = std::move(kept);
    return places;
  }

  /// Makes each read of the field off the site that is left outside the arms that store new
  /// values, as one that a statement after them reads too, read the site's own sample where the
  /// site keeps it, which no loop writes anew.
  void read_own_site_where_kept(Block& body, const std::vector<std::size_t>& branches,
                                const RegSet& read_planes) {
    const auto& first = *body[branches.front()].as<stmt::If>();
    std::optional<Ex> site;
    for_each_statement(first.then.empty() ? first.otherwise : first.then,
                       [&](const Stmt& statement) {
                         if (const auto* store = statement.as<stmt::Store>()) site = store->index;
                       });
    if (!site) return;
    Ex stored = first.then.empty() ? logical_not(first.condition) : first.condition;
    std::vector<Ex> off_site;
    Block outside;
    std::vector<std::size_t> places;
    for (std::size_t position = 0; position < body.size(); ++position) {
      const auto* branch = body[position].as<stmt::If>();
      bool arm = std::ranges::find(branches, position) != branches.end() &&
                 branch->condition == first.condition;
      if (arm) continue;
      visit_within(body[position], [&](const Stmt& statement) {
        for (Ex expression : expressions(statement)) {
          any_expression(exprs(), expression, [&](Ex inner) {
            auto sample = exprs().as<ex::Load>(inner);
            auto plane = sample ? exprs().as<ex::R>(sample->plane) : std::nullopt;
            if (plane && read_planes.contains(plane->reg) && sample->index != *site) {
              off_site.push_back(inner);
            }
            return false;
          });
        }
      });
      places.push_back(position);
      outside.push_back(std::move(body[position]));
    }
    // The reads are gathered first, as a new expression may move those of the arena.
    std::unordered_map<Ex, Ex> own;
    for (Ex read : off_site) {
      ex::Load sample = *exprs().as<ex::Load>(read);
      own.emplace(read, load(sample.plane, sel(stored, sample.index, *site)));
    }
    if (!own.empty()) substitute(outside, own);
    for (std::size_t index = 0; index < places.size(); ++index) {
      body[places[index]] = std::move(outside[index]);
    }
  }

  /// Adds to `into` the registers that a statement reads, at any depth.
  void add_reads(const Stmt& statement, RegSet& into) const {
    std::vector<Reg> read;
    visit_within(statement, [&](const Stmt& inner) {
      for (Ex expression : expressions(inner)) regs_in(exprs(), expression, read);
    });
    into.insert(read.begin(), read.end());
  }

  /// Moves into the arm of the branch at `at` that stores a new value the definitions that only
  /// that arm reads, and drops those that nothing reads; by place, what left the body. In a
  /// turn, a site that keeps its sample then reads nothing off its site: its neighbours are of the
  /// class that the turn writes anew, and another share may be writing them.
  std::vector<bool> sink_into_stored_arm(Block& body, std::size_t at) {
    auto& branch = *body[at].as<stmt::If>();
    bool stores_then = !branch.then.empty();
    if (stores_then == !branch.otherwise.empty()) return {};
    Block& arm = stores_then ? branch.then : branch.otherwise;
    RegSet outside;
    RegSet inside;
    for (std::size_t later = at + 1; later < body.size(); ++later) add_reads(body[later], outside);
    std::vector<Reg> condition;
    regs_in(exprs(), branch.condition, condition);
    outside.insert(condition.begin(), condition.end());
    for (const Stmt& statement : arm) add_reads(statement, inside);
    Lets lets = lets_of(body);
    std::vector<bool> moves(at, false);
    std::vector<bool> drops(at, false);
    for (std::size_t before = at; before-- > 0;) {
      const auto* let = body[before].as<stmt::Let>();
      if (let && lets.writes[let->reg] == 1 && !outside.contains(let->reg)) {
        (inside.contains(let->reg) ? moves : drops)[before] = true;
        if (moves[before]) add_reads(body[before], inside);
        continue;
      }
      add_reads(body[before], outside);
    }
    Block sunk;
    Block kept;
    for (std::size_t position = 0; position < body.size(); ++position) {
      if (position < at && drops[position]) continue;
      if (position < at && moves[position]) {
        sunk.push_back(std::move(body[position]));
        continue;
      }
      kept.push_back(std::move(body[position]));
    }
    std::size_t taken = static_cast<std::size_t>(std::ranges::count(moves, true)) +
                        static_cast<std::size_t>(std::ranges::count(drops, true));
    std::size_t branch_at = at - taken;
    Block& stored = stores_then ? kept[branch_at].as<stmt::If>()->then
                                : kept[branch_at].as<stmt::If>()->otherwise;
    for (Stmt& statement : stored) sunk.push_back(std::move(statement));
    stored = std::move(sunk);
    body = std::move(kept);
    for (std::size_t position = 0; position < at; ++position) {
      moves[position] = moves[position] || drops[position];
    }
    return moves;
  }

  /// A store at the site, the plane as read of its leaf, and the loop's registers.
  struct KeptStore {
    const stmt::Store& store;
    Reg read;
    const Lets& lets;
  };

  static constexpr int most_nested_choices = 4;

  /// What stores `value` where the sample as given is not it: nothing where it is that sample,
  /// and a branch where a selection picks it on one side; none where it is never that sample.
  std::optional<Block> kept_apart(Ex value, const KeptStore& kept, int depth) {
    Ex seen = through(value, kept.lets);
    if (auto sample = exprs().as<ex::Load>(seen)) {
      auto plane = exprs().as<ex::R>(sample->plane);
      if (plane && plane->reg == kept.read && sample->index == kept.store.index) return Block{};
      return std::nullopt;
    }
    auto choice = exprs().as<ex::Sel>(seen);
    if (!choice || depth == most_nested_choices || !steady(choice->condition, kept.lets)) {
      return std::nullopt;
    }
    std::optional<Block> then = kept_apart(choice->then, kept, depth + 1);
    std::optional<Block> otherwise = kept_apart(choice->otherwise, kept, depth + 1);
    if (!then && !otherwise) return std::nullopt;
    auto stored = [&](std::optional<Block>& part, Ex arm) {
      if (part) return true;
      if (!steady(arm, kept.lets)) return false;
      part = Block{};
      part->push_back(stmt::Store{kept.store.plane, kept.store.index, arm});
      return true;
    };
    if (!stored(then, choice->then) || !stored(otherwise, choice->otherwise)) return std::nullopt;
    Block branch;
    branch.push_back(stmt::If{choice->condition, std::move(*then), std::move(*otherwise)});
    return branch;
  }

  void update(Slot slot, const FieldPlanes& planes) {
    unit().ports[slot.index].in_place = true;
    for (std::size_t leaf = 0; leaf < planes.read.size(); ++leaf) {
      planes.read[leaf]->as<stmt::Let>()->value = port(slot, PortPart::OutPlane, leaf);
    }
  }

  /// The one statement of the body that names the planes, other than their definitions: a site
  /// loop.
  std::optional<std::size_t> only_loop_naming(const RegSet& planes) const {
    std::optional<std::size_t> found;
    for (std::size_t at = 0; at < unit().body.size(); ++at) {
      const Stmt& statement = unit().body[at];
      const auto* let = statement.as<stmt::Let>();
      if (let && planes.contains(let->reg)) continue;
      if (!mentions(statement, planes)) continue;
      if (found || !(statement.as<stmt::MapBox>() || statement.as<stmt::MapFor>())) {
        return std::nullopt;
      }
      found = at;
    }
    return found;
  }

  /// Moves the loop that writes the field after the statements that read the field as given after
  /// it, as a count of the field's sites that the lowering puts after the update, and after those
  /// that may fail, as the checked arithmetic on such a count, where none of the statements that
  /// it passes reads or writes what the loop does. The batch reads every port as given, so the
  /// order of such statements is free.
  std::optional<Moved> follow_readers(const FieldPlanes& planes) {
    std::optional<std::size_t> loop = only_loop_naming(planes.written_planes);
    if (!loop) return std::nullopt;
    std::optional<std::size_t> last_reader;
    std::optional<std::size_t> last_failure;
    for (std::size_t at = *loop + 1; at < unit().body.size(); ++at) {
      const Stmt& statement = unit().body[at];
      if (mentions(statement, planes.read_planes)) last_reader = at;
      if (can_fail(statement)) last_failure = at;
    }
    if (!last_reader) return std::nullopt;
    Block& body = unit().body;
    std::size_t passed = *loop;
    while (passed + 1 < body.size() && passes(body[*loop], body[passed + 1])) ++passed;
    if (passed < *last_reader) return std::nullopt;
    std::size_t end = std::min(passed, std::max(*last_reader, last_failure.value_or(0)));
    std::rotate(body.begin() + static_cast<std::ptrdiff_t>(*loop),
                body.begin() + static_cast<std::ptrdiff_t>(*loop) + 1,
                body.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    learn_definitions();
    return Moved{*loop, end};
  }

  /// Puts the loops moved back where they stood, the last moved first, where no field is
  /// updated in place: the later passes then see the order as lowered.
  void put_back(const std::vector<Moved>& moves) {
    Block& body = unit().body;
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
      std::rotate(body.begin() + static_cast<std::ptrdiff_t>(move->from),
                  body.begin() + static_cast<std::ptrdiff_t>(move->to),
                  body.begin() + static_cast<std::ptrdiff_t>(move->to) + 1);
    }
    learn_definitions();
  }

  /// Whether the loop may run after `statement` instead of before it: they share no register
  /// that either writes, neither names a plane that the other stores to, the statement sets no
  /// port that the loop reads and does not end the run.
  bool passes(const Stmt& loop, const Stmt& statement) const {
    if (holds<stmt::OutStore, stmt::OutCopy, stmt::Return>(statement)) return false;
    bool sets_a_read_port = any_statement(statement, [&](const Stmt& inner) {
      const auto* set = inner.as<stmt::PortSet>();
      return set && reads_port(loop, set->slot, [](PortPart) { return true; });
    });
    if (sets_a_read_port) return false;
    if (meet(defined(loop), registers(statement)) || meet(defined(statement), registers(loop))) {
      return false;
    }
    return !touches(statement, stored_within(loop)) && !touches(loop, stored_within(statement));
  }

  /// The planes that a statement stores or copies into at any depth, by any of their names.
  Planes stored_within(const Stmt& statement) const {
    Planes planes;
    any_statement(statement, [&](const Stmt& inner) {
      if (const auto* store = inner.as<stmt::Store>()) named_planes(store->plane, planes);
      if (const auto* copy = inner.as<stmt::Copy>()) named_planes(copy->destination, planes);
      return false;
    });
    return planes;
  }

  /// Whether every statement other than the loops at `loops`, in order, that reads the field as
  /// given stands before them, and keeps no other name of its planes: those statements then read
  /// each site before a loop stores it.
  bool read_before(const std::vector<std::size_t>& loops, const FieldPlanes& planes) const {
    for (std::size_t at = 0; at < unit().body.size(); ++at) {
      const Stmt& statement = unit().body[at];
      const auto* let = statement.as<stmt::Let>();
      if (std::ranges::find(loops, at) != loops.end() ||
          (let && planes.read_planes.contains(let->reg))) {
        continue;
      }
      if (!mentions(statement, planes.read_planes)) continue;
      if (at > loops.front() || std::ranges::any_of(defined(statement), [&](Reg reg) {
            return is_plane(unit().reg(reg).ty);
          })) {
        return false;
      }
    }
    return true;
  }

  /// Whether the loop's body reads the field only at `site`, and stores it only there, after
  /// every read of the field.
  bool reads_before_writes(const Block& body, Ex site, const FieldPlanes& planes) const {
    bool stored = false;
    bool apart = true;
    for_each_statement(body, [&](const Stmt& statement) {
      if (const auto* store = statement.as<stmt::Store>()) {
        auto plane = exprs().as<ex::R>(store->plane);
        if (plane && planes.written_planes.contains(plane->reg)) {
          apart = apart && store->index == site && reads_at(store->value, site, stored, planes);
          stored = true;
          return;
        }
      }
      for (Ex expression : expressions(statement)) {
        apart = apart && reads_at(expression, site, stored, planes);
      }
    });
    return apart;
  }

  /// Whether a loop over rows, each pass of which works out its row's values and then ends in a
  /// loop over the sites along the row, as `fuse_rows` joins them, reads the field only in its own
  /// row, and stores it only in the loop along the row, at the site, after every read of the site:
  /// no pass then reads what another stores. A read at the pass's coordinates on the axes of the
  /// rows lies in the pass's row, since its coordinates on the others lie in the field's box.
  bool reads_rows_before_writes(const Stmt& loop, const FieldPlanes& planes) {
    const auto* rows = loop.as<stmt::MapBox>();
    if (!rows) return false;
    auto last =
        std::ranges::find_if(rows->body.rbegin(), rows->body.rend(),
                             [](const Stmt& statement) { return !statement.as<stmt::Free>(); });
    const auto* along = last != rows->body.rend() ? last->as<stmt::MapBox>() : nullptr;
    if (!along) return false;
    // What each register that one `Let` defines holds, at any depth, as a read inside the loop
    // along the row or inside a reduction along it works out its position.
    SiteValues values{*rows, {}};
    std::unordered_map<Reg, int> writes;
    for_each_statement(rows->body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes[reg];
    });
    for_each_statement(rows->body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      if (let && writes[let->reg] == 1) values.lets.emplace(let->reg, let->value);
    });
    auto in_row = [&](Ex expression) {
      return read_only_where(expression, planes,
                             [&](Ex index) { return lies_in_row(index, *rows, *along, values); });
    };
    for (const Stmt& statement : rows->body) {
      if (&statement == &*last) break;
      bool apart = !any_statement(statement, [&](const Stmt& inner) {
        return std::ranges::any_of(expressions(inner), [&](Ex expression) {
          return mentions(expression, planes.written_planes) || !in_row(expression);
        });
      });
      if (!apart) return false;
    }
    stmt::MapBox whole;
    whole.axes = rows->axes;
    whole.axes.insert(whole.axes.end(), along->axes.begin(), along->axes.end());
    SiteValues at_sites{whole, values.lets};
    // The position in the whole box: that of the row's first site, and the site's along it.
    auto is_site = [&](Ex index) {
      auto sum = exprs().as<ex::Bin>(at_site(index, values));
      if (!sum || sum->op != BOp::IAdd || at_site(sum->right, values) != r(along->site)) {
        return false;
      }
      auto start = exprs().as<ex::Bin>(at_site(sum->left, values));
      return start && start->op == BOp::IMul && at_site(start->left, values) == r(rows->site) &&
             same_value(start->right, along->count);
    };
    auto at_site_of = [&](Ex index) { return is_site(index) || at_own_site(index, at_sites); };
    bool stored = false;
    bool apart = true;
    for_each_statement(along->body, [&](const Stmt& statement) {
      if (const auto* store = statement.as<stmt::Store>()) {
        auto plane = exprs().as<ex::R>(store->plane);
        if (plane && planes.written_planes.contains(plane->reg)) {
          bool reads = mentions(store->value, planes.read_planes);
          apart = apart && is_site(store->index) &&
                  !mentions(store->value, planes.written_planes) &&
                  (!reads || (!stored && read_only_where(store->value, planes, at_site_of)));
          stored = true;
          return;
        }
      }
      for (Ex expression : expressions(statement)) {
        bool reads = mentions(expression, planes.read_planes);
        apart = apart && !mentions(expression, planes.written_planes) &&
                (!reads || (!stored && read_only_where(expression, planes, at_site_of)));
      }
    });
    return apart;
  }

  /// Whether every read of the field as given in an expression is a `Load` at an index that
  /// `fits`.
  bool read_only_where(Ex expression, const FieldPlanes& planes,
                       base::FunctionRef<bool(Ex)> fits) const {
    if (auto load = exprs().as<ex::Load>(expression)) {
      auto plane = exprs().as<ex::R>(load->plane);
      if (plane && planes.read_planes.contains(plane->reg)) return fits(load->index);
    }
    if (auto read = exprs().as<ex::R>(expression)) return !planes.read_planes.contains(read->reg);
    return std::ranges::all_of(operands(exprs()[expression]),
                               [&](Ex operand) { return read_only_where(operand, planes, fits); });
  }

  /// Whether `index` is a row-major position whose coordinates on the axes of the rows are those
  /// of the pass, whatever they are on the axes along the row.
  bool lies_in_row(Ex index, const stmt::MapBox& rows, const stmt::MapBox& along,
                   const SiteValues& values) {
    Ex position = at_site(index, values);
    for (std::size_t a = along.axes.size(); a-- > 0;) {
      auto sum = exprs().as<ex::Bin>(position);
      auto product = sum && sum->op == BOp::IAdd ? exprs().as<ex::Bin>(at_site(sum->left, values))
                                                 : std::nullopt;
      if (!product || product->op != BOp::IMul ||
          !same_value(product->right, along.axes[a].range.extent)) {
        return false;
      }
      position = at_site(product->left, values);
    }
    return at_own_site(position, SiteValues{rows, values.lets});
  }

  /// Whether an expression reads the field only at `site`, and not at all once the loop has
  /// `stored` it, and names no buffer of it.
  bool reads_at(Ex expression, Ex site, bool stored, const FieldPlanes& planes) const {
    if (mentions(expression, planes.written_planes)) return false;
    if (!mentions(expression, planes.read_planes)) return true;
    return !stored && read_only_at(expression, planes.read_planes, site);
  }

  /// Whether the loop at `at`, or a statement after it, can fail or meet a limit of the machine,
  /// after which the evaluator takes the step from the planes as given.
  bool fails_from(std::size_t at) const {
    for (std::size_t later = at; later < unit().body.size(); ++later) {
      const Stmt& statement = unit().body[later];
      if (can_fail(statement) || holds<stmt::Alloc>(statement)) return true;
    }
    return false;
  }

  /// An Int expression of a box loop's coordinates: the sum of a multiple of each and a constant.
  struct Linear {
    std::vector<std::int64_t> weights;  ///< By axis.
    std::int64_t constant = 0;
    friend bool operator==(const Linear&, const Linear&) = default;
  };

  /// The sites that a loop writes anew: those where the remainder from 0 of `form` by `modulus`
  /// is `colour`, which are all of one class, or none where `colour` lies outside [0, modulus).
  struct Turn {
    Linear form;
    std::int64_t modulus;
    Ex colour;
    friend bool operator==(const Turn&, const Turn&) = default;
  };

  /// What a box loop's body defines once: its `Let`s and its checked Int operations.
  struct Definitions {
    const stmt::MapBox& box;
    Lets lets;
    std::unordered_map<Reg, const stmt::Ring*> rings;
  };

  Definitions definitions_of(const stmt::MapBox& box) const {
    Definitions found{box, lets_of(box.body), {}};
    for (const Stmt& statement : box.body) {
      const auto* ring = statement.as<stmt::Ring>();
      if (ring && ring->declare && found.lets.writes[ring->reg] == 1) {
        found.rings.emplace(ring->reg, ring);
      }
    }
    return found;
  }

  static std::optional<Linear> joined_forms(BOp op, const Linear& left, const Linear& right) {
    Linear sum{std::vector<std::int64_t>(left.weights.size()), 0};
    auto uniform = [](const Linear& form) {
      return std::ranges::all_of(form.weights, [](std::int64_t weight) { return weight == 0; });
    };
    if (op == BOp::IMul) {
      if (!uniform(left) && !uniform(right)) return std::nullopt;
      const Linear& varying = uniform(left) ? right : left;
      std::int64_t factor = uniform(left) ? left.constant : right.constant;
      bool over = __builtin_mul_overflow(varying.constant, factor, &sum.constant);
      for (std::size_t a = 0; a < sum.weights.size(); ++a) {
        over = over || __builtin_mul_overflow(varying.weights[a], factor, &sum.weights[a]);
      }
      return over ? std::nullopt : std::optional<Linear>(sum);
    }
    if (op != BOp::IAdd && op != BOp::ISub) return std::nullopt;
    auto add = [&](std::int64_t one, std::int64_t other, std::int64_t* to) {
      return op == BOp::IAdd ? __builtin_add_overflow(one, other, to)
                             : __builtin_sub_overflow(one, other, to);
    };
    bool over = add(left.constant, right.constant, &sum.constant);
    for (std::size_t a = 0; a < sum.weights.size(); ++a) {
      over = over || add(left.weights[a], right.weights[a], &sum.weights[a]);
    }
    return over ? std::nullopt : std::optional<Linear>(sum);
  }

  /// An Int expression of the loop as a linear form of its coordinates, where it is one.
  std::optional<Linear> linear(Ex expression, const Definitions& defined, int depth = 0) const {
    if (depth > 64) return std::nullopt;
    Ex seen = through(expression, defined.lets);
    const auto& axes = defined.box.axes;
    if (auto literal = exprs().as<ex::I>(seen); literal && !literal->carrier_limit) {
      return Linear{std::vector<std::int64_t>(axes.size()), literal->value};
    }
    if (auto read = exprs().as<ex::R>(seen)) {
      for (std::size_t a = 0; a < axes.size(); ++a) {
        if (read->reg != axes[a].variable && read->reg != axes[a].coordinate) continue;
        Linear form{std::vector<std::int64_t>(axes.size()), 0};
        form.weights[a] = 1;
        return form;
      }
      auto ring = defined.rings.find(read->reg);
      if (ring == defined.rings.end()) return std::nullopt;
      std::optional<Linear> left = linear(ring->second->left, defined, depth + 1);
      std::optional<Linear> right = linear(ring->second->right, defined, depth + 1);
      if (!left || !right) return std::nullopt;
      return joined_forms(plain(ring->second->op), *left, *right);
    }
    auto node = exprs().as<ex::Bin>(seen);
    if (!node) return std::nullopt;
    std::optional<Linear> left = linear(node->left, defined, depth + 1);
    std::optional<Linear> right = linear(node->right, defined, depth + 1);
    return left && right ? joined_forms(node->op, *left, *right) : std::nullopt;
  }

  /// A row-major position of a site: the linear form of each coordinate, outermost first, and
  /// the extents that the position multiplies them by.
  struct Position {
    std::vector<Linear> coordinates;
    std::vector<Ex> extents;
  };

  std::optional<Position> position_of(Ex index, const Definitions& defined) const {
    std::size_t rank = defined.box.axes.size();
    Position position{std::vector<Linear>(rank), std::vector<Ex>(rank)};
    for (std::size_t a = rank; a-- > 1;) {
      auto sum = exprs().as<ex::Bin>(through(index, defined.lets));
      auto product = sum && sum->op == BOp::IAdd
                         ? exprs().as<ex::Bin>(through(sum->left, defined.lets))
                         : std::nullopt;
      if (!product || product->op != BOp::IMul) return std::nullopt;
      std::optional<Linear> coordinate = linear(sum->right, defined);
      if (!coordinate) return std::nullopt;
      position.coordinates[a] = *coordinate;
      position.extents[a] = product->right;
      index = product->left;
    }
    std::optional<Linear> coordinate = linear(index, defined);
    if (!coordinate) return std::nullopt;
    position.coordinates[0] = *coordinate;
    return position;
  }

  /// The step from the site that `site` names to the one that `read` names, by axis, where each
  /// coordinate of the read is that of the site moved by a constant. The read's coordinates lie
  /// in the field's box, as its checks or its clamps keep them, so the step is the one between
  /// the two sites and never a wrap into the next row.
  std::optional<std::vector<std::int64_t>> step_between(const Position& site, Ex read,
                                                        const Definitions& defined) const {
    std::optional<Position> position = position_of(read, defined);
    if (!position) return std::nullopt;
    std::vector<std::int64_t> step(site.coordinates.size());
    for (std::size_t a = 0; a < step.size(); ++a) {
      const Linear& at = position->coordinates[a];
      const Linear& from = site.coordinates[a];
      if (at.weights != from.weights ||
          __builtin_sub_overflow(at.constant, from.constant, &step[a]))
        return std::nullopt;
      if (a > 0 && !same_value(position->extents[a], site.extents[a])) return std::nullopt;
    }
    return step;
  }

  /// The sites that a selection's test admits, where it compares the remainder of a linear form of
  /// the site by a constant with a value that the loop does not change, and the new value is
  /// taken where the test holds when `new_where_true`.
  std::optional<Turn> turn_of(Ex condition, bool new_where_true, const Definitions& defined) {
    auto test = exprs().as<ex::Bin>(through(condition, defined.lets));
    if (!test || (test->op != BOp::IEq && test->op != BOp::INe)) return std::nullopt;
    const std::pair<Ex, Ex> sides[] = {{test->left, test->right}, {test->right, test->left}};
    for (auto [left, right] : sides) {
      std::optional<std::pair<Linear, std::int64_t>> remainder = remainder_of(left, defined);
      if (!remainder || !unchanged(right, defined)) continue;
      // A remainder by a power of two is a mask that the vectoriser takes, so the loop that writes
      // every site to the other buffer runs in vector lanes, where the turn in place runs one lane:
      // that costs less than walking the class alone.
      if (std::has_single_bit(static_cast<std::uint64_t>(remainder->second))) return std::nullopt;
      if ((test->op == BOp::IEq) == new_where_true) {
        return Turn{remainder->first, remainder->second, resolved(right)};
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  /// A remainder from 0 below a constant of a linear form of the site, as `mod` lowers to, or as a
  /// bare remainder of a form that the loop's box keeps from going below 0: a function of the
  /// class of the form alone.
  std::optional<std::pair<Linear, std::int64_t>> remainder_of(Ex expression,
                                                              const Definitions& defined) const {
    Ex seen = through(expression, defined.lets);
    bool from_zero = false;
    if (auto choice = exprs().as<ex::Sel>(seen)) {
      auto below = exprs().as<ex::Bin>(through(choice->condition, defined.lets));
      auto raised = exprs().as<ex::Bin>(through(choice->then, defined.lets));
      if (!below || below->op != BOp::ILt || constant(resolved(below->right)) != 0 || !raised ||
          raised->op != BOp::IAdd ||
          through(raised->left, defined.lets) != through(below->left, defined.lets) ||
          through(choice->otherwise, defined.lets) != through(below->left, defined.lets)) {
        return std::nullopt;
      }
      seen = through(below->left, defined.lets);
      auto divided = exprs().as<ex::Bin>(seen);
      if (!divided || !same_value(divided->right, raised->right)) return std::nullopt;
      from_zero = true;
    }
    auto divided = exprs().as<ex::Bin>(seen);
    if (!divided || divided->op != BOp::IRem) return std::nullopt;
    std::optional<std::int64_t> modulus = constant(resolved(divided->right));
    std::optional<Linear> form = linear(divided->left, defined);
    if (!modulus || *modulus < 2 || !form) return std::nullopt;
    if (!from_zero && !at_least_zero(*form, defined.box)) return std::nullopt;
    return std::pair(*form, *modulus);
  }

  /// Whether a linear form is at least 0 at every site of the box.
  bool at_least_zero(const Linear& form, const stmt::MapBox& box) const {
    std::int64_t least = form.constant;
    for (std::size_t a = 0; a < box.axes.size(); ++a) {
      std::optional<Range> range = counted(box.axes[a].range.start, box.axes[a].range.extent);
      if (!range) return false;
      std::int64_t end = form.weights[a] >= 0 ? range->least : range->greatest;
      std::int64_t term = 0;
      if (__builtin_mul_overflow(form.weights[a], end, &term) ||
          __builtin_add_overflow(least, term, &least)) {
        return false;
      }
    }
    return least >= 0;
  }

  /// Whether an expression reads no register that the loop defines, nor its coordinates.
  bool unchanged(Ex expression, const Definitions& defined) const {
    std::vector<Reg> read;
    regs_in(exprs(), expression, read);
    return std::ranges::none_of(read, [&](Reg reg) {
      if (defined.lets.writes.contains(reg) || reg == defined.box.site) return true;
      return std::ranges::any_of(defined.box.axes, [&](const stmt::MapBox::LoopAxis& axis) {
        return reg == axis.variable || reg == axis.coordinate;
      });
    });
  }

  /// Whether an expression names the planes only to load a sample of them.
  bool only_loaded(Ex expression, const RegSet& planes) const {
    if (auto sample = exprs().as<ex::Load>(expression)) {
      auto plane = exprs().as<ex::R>(sample->plane);
      if (plane && planes.contains(plane->reg)) return only_loaded(sample->index, planes);
    }
    if (auto read = exprs().as<ex::R>(expression)) return !planes.contains(read->reg);
    return std::ranges::all_of(operands(exprs()[expression]),
                               [&](Ex operand) { return only_loaded(operand, planes); });
  }

  /// What a loop of several that write the field does to its sites.
  struct Turned {
    std::optional<Turn> turn;                      ///< Where it writes new values under a test.
    bool writes_anew = false;                      ///< It writes a new value under no such test.
    std::vector<std::vector<std::int64_t>> steps;  ///< Of its reads of the field off its site.
    std::unordered_map<Ex, Ex> at_site;            ///< Its reads at its own site, as at `site`.
    /// The tests of its choices by class, each with whether it takes the new value where it holds.
    std::vector<std::pair<Ex, bool>> tests;
    Ex site;  ///< The position of its site, from its coordinates, where it stores.
  };

  /// The stores and the reads of the field in a box loop, where every read names a site by a
  /// step from the loop's own, before every store, and each store is at the loop's site and keeps
  /// its old sample, writes a new value, or chooses between the two by a test of the site's class.
  std::optional<Turned> turned(Stmt& loop, const FieldPlanes& planes) {
    auto* box = loop.as<stmt::MapBox>();
    if (!box) return std::nullopt;
    settle_coordinates(loop);
    learn_definitions();
    Definitions defined = definitions_of(*box);
    std::optional<Ex> site;
    std::vector<const stmt::Store*> stores;
    RegSet stored;
    for (const Stmt& statement : box->body) {
      const auto* store = statement.as<stmt::Store>();
      auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
      if (plane && planes.written_planes.contains(plane->reg)) {
        // A later store's value would read a sample that an earlier one may have changed.
        if ((site && *site != store->index) || !planes.read_of.contains(plane->reg) ||
            stored.contains(plane->reg) ||
            (!stores.empty() && mentions(store->value, planes.read_planes))) {
          return std::nullopt;
        }
        site = store->index;
        stores.push_back(store);
        stored.insert(plane->reg);
        continue;
      }
      // The loop stores the field alone: a value that it stored elsewhere could read a site
      // that a share or a pass before has written anew.
      bool writes_elsewhere = any_statement(statement, [](const Stmt& inner) {
        return holds<stmt::Store, stmt::Copy, stmt::OutStore, stmt::OutCopy, stmt::PortSet,
                     stmt::Return>(inner);
      });
      if (writes_elsewhere) return std::nullopt;
      bool simple = holds<stmt::Let, stmt::Assign, stmt::Check, stmt::Ring>(statement);
      if (mentions(statement, planes.written_planes)) return std::nullopt;
      if (mentions(statement, planes.read_planes) && (!simple || !stores.empty())) {
        return std::nullopt;
      }
    }
    if (!site) return std::nullopt;
    std::optional<Position> position = position_of(*site, defined);
    if (!position) return std::nullopt;
    for (std::size_t a = 0; a < position->coordinates.size(); ++a) {
      std::vector<std::int64_t> unit_weights(position->coordinates.size());
      unit_weights[a] = 1;
      if (position->coordinates[a].weights != unit_weights) return std::nullopt;
    }
    // The position as the coordinates give it, which holds wherever the body reads it, where the
    // register that the store names may be defined only after the reads.
    Ex position_at = through(*site, defined.lets);
    if (!steady(position_at, defined.lets)) return std::nullopt;
    Turned found{std::nullopt, false, {}, {}, {}, position_at};
    bool read_apart = true;
    for (const Stmt& statement : box->body) {
      for (Ex expression : expressions(statement)) {
        any_expression(exprs(), expression, [&](Ex inner) {
          auto read = exprs().as<ex::Load>(inner);
          auto plane = read ? exprs().as<ex::R>(read->plane) : std::nullopt;
          if (plane && planes.read_planes.contains(plane->reg)) {
            std::optional<std::vector<std::int64_t>> step =
                step_between(*position, read->index, defined);
            if (!step) {
              read_apart = false;
            } else if (std::ranges::all_of(*step, [](std::int64_t s) { return s == 0; })) {
              found.at_site.emplace(inner, load(read->plane, position_at));
            } else {
              found.steps.push_back(std::move(*step));
            }
          }
          return false;
        });
        read_apart = read_apart && only_loaded(expression, planes.read_planes);
      }
    }
    if (!read_apart) return std::nullopt;
    for (const stmt::Store* store : stores) {
      Reg as_read = planes.read_of.at(exprs().as<ex::R>(store->plane)->reg);
      auto own = [&](Ex arm) {
        auto sample = exprs().as<ex::Load>(through(arm, defined.lets));
        auto plane = sample ? exprs().as<ex::R>(sample->plane) : std::nullopt;
        if (!plane || plane->reg != as_read) return false;
        std::optional<std::vector<std::int64_t>> step =
            step_between(*position, sample->index, defined);
        return step && std::ranges::all_of(*step, [](std::int64_t s) { return s == 0; });
      };
      if (own(store->value)) continue;
      auto choice = exprs().as<ex::Sel>(through(store->value, defined.lets));
      std::optional<Turn> turn;
      if (choice && (own(choice->then) != own(choice->otherwise))) {
        turn = turn_of(choice->condition, own(choice->otherwise), defined);
        if (turn) {
          found.tests.emplace_back(through(choice->condition, defined.lets), !own(choice->then));
        }
      }
      if (!turn) {
        found.writes_anew = true;
      } else if (found.turn && !(*found.turn == *turn)) {
        return std::nullopt;
      } else {
        found.turn = turn;
      }
    }
    return found;
  }

  /// The site loops of a field that its clauses write, or that reads the field off its site where
  /// it writes one class of sites: each site that such a loop writes anew reads only sites of
  /// other classes, which no loop writes anew, so the field may be written in the planes that it
  /// reads, in any order of the sites and of the loops, and over any shares of them.
  std::optional<std::vector<std::size_t>> may_take_turns(const FieldPlanes& planes) {
    std::vector<std::size_t> loops;
    for (std::size_t at = 0; at < unit().body.size(); ++at) {
      const Stmt& statement = unit().body[at];
      const auto* let = statement.as<stmt::Let>();
      if (let && planes.written_planes.contains(let->reg)) continue;
      if (mentions(statement, planes.written_planes)) loops.push_back(at);
    }
    if (loops.empty()) return std::nullopt;
    if (!read_before(loops, planes)) return std::nullopt;
    std::vector<Turned> turns;
    std::optional<Turn> turn;
    bool steps_off = false;
    bool anew = false;
    for (std::size_t loop : loops) {
      std::optional<Turned> found = turned(unit().body[loop], planes);
      if (!found) return std::nullopt;
      if (found->turn && turn && !(*turn == *found->turn)) return std::nullopt;
      if (found->turn) turn = found->turn;
      steps_off = steps_off || !found->steps.empty();
      anew = anew || found->writes_anew;
      turns.push_back(std::move(*found));
    }
    if (steps_off && (anew || !turn)) return std::nullopt;
    if (loops.size() == 1 && !steps_off) return std::nullopt;
    for (const Turned& found : turns) {
      for (const std::vector<std::int64_t>& step : found.steps) {
        std::int64_t moved = 0;
        for (std::size_t a = 0; a < step.size(); ++a) {
          std::int64_t term = 0;
          if (__builtin_mul_overflow(turn->form.weights[a], step[a], &term) ||
              __builtin_add_overflow(moved, term, &moved)) {
            return std::nullopt;
          }
        }
        if (moved % turn->modulus == 0) return std::nullopt;
      }
    }
    // A loop that keeps every sample leaves the planes as given, from which the evaluator takes
    // the step again where a later statement fails.
    auto changes = std::ranges::find_if(
        turns, [](const Turned& found) { return found.turn || found.writes_anew; });
    if (changes != turns.end() &&
        fails_from(loops[static_cast<std::size_t>(changes - turns.begin())])) {
      return std::nullopt;
    }
    for (std::size_t index = 0; index < loops.size(); ++index) {
      auto* box = unit().body[loops[index]].as<stmt::MapBox>();
      if (!turns[index].at_site.empty()) substitute(box->body, turns[index].at_site);
      for (Stmt& statement : box->body) {
        auto* store = statement.as<stmt::Store>();
        auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
        if (plane && planes.written_planes.contains(plane->reg)) store->index = turns[index].site;
      }
      turn_sites_.insert(turns[index].site);
      turn_loops_.insert(loops[index]);
      if (turns[index].turn && !turns[index].writes_anew) walk_one_class(*box, turns[index]);
    }
    learn_definitions();
    return loops;
  }

  /// The inverse of `value` modulo `modulus`, where they share no factor.
  static std::optional<std::int64_t> inverse_modulo(std::int64_t value, std::int64_t modulus) {
    std::int64_t residue = ((value % modulus) + modulus) % modulus;
    for (std::int64_t candidate = 1; candidate < modulus; ++candidate) {
      if (residue * candidate % modulus == 1) return candidate;
    }
    return std::nullopt;
  }

  static constexpr std::int64_t widest_walked_modulus = 1 << 16;

  /// The remainder from 0 of an Int expression by a positive constant, written so that the ranges
  /// of the Ints tell that it lies in [0, modulus).
  Ex remainder_from_zero(Ex value, std::int64_t modulus) {
    Ex rest = bin(BOp::IRem, value, integer(modulus));
    return bin(BOp::IRem, bin(BOp::IAdd, rest, integer(modulus)), integer(modulus));
  }

  /// Has a box loop whose every site that it changes lies in the class of its turn walk that class
  /// alone: its innermost axis runs over every `modulus`th site of each row, from the first of the
  /// class, where the rows hold a whole number of such steps so that each row has as many. The
  /// sites passed over keep their samples, as the loop would have kept them.
  void walk_one_class(stmt::MapBox& box, const Turned& turned) {
    const Turn& turn = *turned.turn;
    std::int64_t modulus = turn.modulus;
    std::size_t last = box.axes.size() - 1;
    stmt::MapBox::LoopAxis& inner = box.axes[last];
    std::optional<Range> row = counted(inner.range.start, inner.range.extent);
    std::optional<std::int64_t> count = constant(resolved(box.count));
    std::int64_t extent = row ? row->greatest - row->least + 1 : 0;
    std::optional<std::int64_t> inverse = inverse_modulo(turn.form.weights[last], modulus);
    bool mentions_site = std::ranges::any_of(
        box.body, [&](const Stmt& statement) { return mentions(statement, RegSet{box.site}); });
    if (!row || !count || extent % modulus != 0 || !inverse || modulus > widest_walked_modulus ||
        mentions_site) {
      return;
    }
    // What the class asks of the innermost coordinate, modulo the modulus, from the rest: each
    // term is reduced first so that no sum or product leaves the Int range.
    auto reduced = [&](std::int64_t value) { return ((value % modulus) + modulus) % modulus; };
    // Each term is taken from 0 below the modulus, and those that the form adds are subtracted as
    // their complements, so the sum is never negative.
    std::int64_t fixed = reduced(reduced(turn.form.weights[last]) * reduced(row->least) +
                                 reduced(turn.form.constant));
    Ex wanted = bin(BOp::IAdd, remainder_from_zero(turn.colour, modulus),
                    integer(reduced(modulus - fixed)));
    for (std::size_t a = 0; a < last; ++a) {
      std::int64_t weight = reduced(modulus - reduced(turn.form.weights[a]));
      if (weight == 0) continue;
      Ex coordinate = remainder_from_zero(r(box.axes[a].variable), modulus);
      wanted = bin(BOp::IAdd, wanted, bin(BOp::IMul, integer(weight), coordinate));
    }
    Ex first = bin(BOp::IMul, bin(BOp::IRem, wanted, integer(modulus)), integer(*inverse));
    Reg from = reg("class_start", Ty::Int);
    Reg step = reg("class_step", Ty::Int);
    Reg step_coordinate = reg("class_step", Ty::Int);
    Block body;
    body.push_back(stmt::Let{from, bin(BOp::IRem, first, integer(modulus))});
    Ex coordinate = bin(BOp::IAdd, bin(BOp::IAdd, integer(row->least), r(from)),
                        bin(BOp::IMul, integer(modulus), r(step)));
    body.push_back(stmt::Let{inner.variable, coordinate});
    if (inner.coordinate != inner.variable) {
      body.push_back(stmt::Let{inner.coordinate, r(inner.variable)});
    }
    for (Stmt& statement : box.body) body.push_back(std::move(statement));
    box.body = std::move(body);
    // At a site of the class, the remainder of the form is that of the colour, so each test takes
    // the new value at every site walked or at none, as the colour lies in [0, modulus) or not.
    Ex in_range = bin(BOp::IEq, remainder_from_zero(turn.colour, modulus), turn.colour);
    std::unordered_map<Ex, Ex> decided;
    for (auto [test, new_where_true] : turned.tests) {
      decided.emplace(test, new_where_true ? in_range : logical_not(in_range));
    }
    substitute(box.body, decided);
    inner = {Axis{integer(0), integer(extent / modulus)}, step, step_coordinate};
    box.count = integer(*count / modulus);
  }

  /// The positions at which loops that take turns store their sites, as `drop_kept_stores` asks.
  std::unordered_set<Ex> turn_sites_;
  /// The positions in the body of the loops that take turns.
  std::unordered_set<std::size_t> turn_loops_;
};

}  // namespace

void update_in_place(Unit& unit) { InPlace(unit).update(); }

}  // namespace sorvel::kernel::lower
