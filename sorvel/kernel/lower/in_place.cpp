#include "sorvel/kernel/lower/in_place.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/class_turns.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {
namespace {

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
    if (!branches.empty())
      sink_into_stored_arms(*this, body, std::move(branches), planes.read_planes);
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
    std::optional<std::vector<Turned>> turns = turns_of(*this, loops, planes, [&](Stmt& loop) {
      settle_coordinates(loop);
      learn_definitions();
    });
    if (!turns) return std::nullopt;
    // A loop that keeps every sample leaves the planes as given, from which the evaluator takes
    // the step again where a later statement fails.
    auto changes = std::ranges::find_if(*turns, &Turned::changes);
    if (changes != turns->end() &&
        fails_from(loops[static_cast<std::size_t>(changes - turns->begin())])) {
      return std::nullopt;
    }
    for (std::size_t index = 0; index < loops.size(); ++index) {
      const Turned& turned = (*turns)[index];
      take_turn(*this, *unit().body[loops[index]].as<stmt::MapBox>(), turned, planes);
      turn_sites_.insert(turned.site);
      turn_loops_.insert(loops[index]);
    }
    learn_definitions();
    return loops;
  }

  /// The positions at which loops that take turns store their sites, as `drop_kept_stores` asks.
  std::unordered_set<Ex> turn_sites_;
  /// The positions in the body of the loops that take turns.
  std::unordered_set<std::size_t> turn_loops_;
};

}  // namespace

void update_in_place(Unit& unit) { InPlace(unit).update(); }

}  // namespace sorvel::kernel::lower
