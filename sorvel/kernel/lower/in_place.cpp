#include "sorvel/kernel/lower/in_place.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {
namespace {

/// The top-level definitions of a field's planes, as read and as written, by leaf.
struct FieldPlanes {
  std::vector<Stmt*> read;
  RegSet read_planes;
  RegSet written_planes;
};

class InPlace : SiteLoops {
 public:
  explicit InPlace(Unit& unit) : SiteLoops(unit) { take_as_proven(unfailing(unit)); }

  /// Every written field or none: a run of many steps writes the buffers of a field that is not
  /// in place in turn, and where it reads one written in place beside them the optimiser no longer
  /// carries the samples that a step wrote in registers to the next.
  void update() {
    std::vector<std::pair<Slot, FieldPlanes>> fields;
    for (std::size_t index = 0; index < unit().ports.size(); ++index) {
      const PortSlot& port = unit().ports[index];
      if (!port.written || !port.is_field() || port.takes) continue;
      std::optional<FieldPlanes> planes = planes_of(Slot(index));
      if (!may_be_in_place(port) || !planes || !may_update(*planes)) return;
      fields.emplace_back(Slot(index), std::move(*planes));
    }
    for (const auto& [slot, planes] : fields) update(slot, planes);
    learn_definitions();
  }

 private:
  /// A written field of Real and Int leaves, which its buffers hold as its planes as read do.
  static bool may_be_in_place(const PortSlot& port) {
    return !port.optional && std::ranges::none_of(port.leaves, [](value::Leaf leaf) {
      return leaf == value::Leaf::Bool;
    });
  }

  /// The planes of the field, where the body names them only in a `Let` of its own of each.
  std::optional<FieldPlanes> planes_of(Slot slot) {
    FieldPlanes planes;
    bool elsewhere = false;
    for (Stmt& statement : unit().body) {
      const auto* let = statement.as<stmt::Let>();
      auto read = let ? exprs().as<ex::Port>(let->value) : std::nullopt;
      if (read && read->slot == slot && read->part == PortPart::Plane) {
        planes.read.push_back(&statement);
        planes.read_planes.insert(let->reg);
      } else if (read && read->slot == slot && read->part == PortPart::OutPlane) {
        planes.written_planes.insert(let->reg);
      } else {
        elsewhere = elsewhere || names_planes(statement, slot);
      }
    }
    if (elsewhere || planes.read.size() != unit().port(slot).dim()) return std::nullopt;
    return planes;
  }

  /// Whether a statement reads a plane of the field other than through a register.
  bool names_planes(const Stmt& statement, Slot slot) const {
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex part) {
          auto read = exprs().as<ex::Port>(part);
          return read && read->slot == slot &&
                 (read->part == PortPart::Plane || read->part == PortPart::OutPlane ||
                  read->part == PortPart::At || read->part == PortPart::Bounded);
        });
      });
    });
  }

  bool may_update(const FieldPlanes& planes) {
    RegSet named = planes.read_planes;
    named.insert(planes.written_planes.begin(), planes.written_planes.end());
    std::optional<std::size_t> loop = only_loop_naming(named);
    if (!loop) return false;
    Stmt& statement = unit().body[*loop];
    read_by_position(statement, planes.read_planes);
    std::optional<Producer> producer = producer_of(*this, statement);
    return producer && reads_before_writes(*producer->body, producer->site, planes) &&
           !fails_from(*loop);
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
};

}  // namespace

void update_in_place(Unit& unit) { InPlace(unit).update(); }

}  // namespace sorvel::kernel::lower
