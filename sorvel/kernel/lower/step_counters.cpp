#include "sorvel/kernel/lower/step_counters.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The statement that defines each register that the body defines once and never changes.
std::unordered_map<Reg, const Stmt*> single_definitions(const Block& body) {
  std::unordered_map<Reg, const Stmt*> defined;
  std::unordered_set<Reg> again;
  for_each_statement(body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) {
      if (!defined.emplace(reg, &statement).second) again.insert(reg);
    }
  });
  for (Reg reg : again) defined.erase(reg);
  return defined;
}

/// What the values of a step add to one Int leaf of a state as the step reads it, and the rings
/// through which they do.
class Moves {
 public:
  Moves(const Unit& unit, const std::unordered_map<Reg, const Stmt*>& definitions, Slot slot,
        std::uint32_t leaf)
      : unit_(unit), definitions_(definitions), slot_(slot), leaf_(leaf) {}

  /// At least and at most, what `value` adds to the state as read; none where it is not the state
  /// plus constants.
  MaybeRange of(Ex value) {
    if (auto known = known_.find(value); known != known_.end()) return known->second;
    MaybeRange moved = computed(value);
    known_.emplace(value, moved);
    return moved;
  }

  /// Whether `part` of the port is this leaf's word.
  bool names_leaf(Slot slot, PortPart part, std::uint32_t position) const {
    return slot == slot_ && (part == PortPart::Scalar || part == PortPart::Comp) &&
           position == leaf_;
  }

  /// The rings that the values read, each once, with what their exact answers add.
  const std::vector<std::pair<Reg, Range>>& rings() const { return rings_; }

 private:
  MaybeRange computed(Ex value) {
    const Exprs& exprs = unit_.exprs;
    if (auto read = exprs.as<ex::Port>(value)) {
      if (!names_leaf(read->slot, read->part, read->position)) return std::nullopt;
      return Range{0, 0};
    }
    if (auto chosen = exprs.as<ex::Sel>(value)) {
      return joined(of(chosen->then), of(chosen->otherwise));
    }
    auto reg = exprs.as<ex::R>(value);
    auto definition = reg ? definitions_.find(reg->reg) : definitions_.end();
    if (definition == definitions_.end()) return std::nullopt;
    if (const auto* let = definition->second->as<stmt::Let>()) return of(let->value);
    if (const auto* ring = definition->second->as<stmt::Ring>()) return of(*ring);
    return std::nullopt;
  }

  MaybeRange of(const stmt::Ring& ring) {
    MaybeRange answer = sum_with_constant(ring);
    bool listed =
        std::ranges::any_of(rings_, [&](const auto& known) { return known.first == ring.reg; });
    if (answer && !listed) rings_.emplace_back(ring.reg, *answer);
    return answer;
  }

  /// What the exact answer of `ring` adds to the state, where it adds or takes away a constant.
  MaybeRange sum_with_constant(const stmt::Ring& ring) {
    const Exprs& exprs = unit_.exprs;
    if (ring.op == RingOp::Mul) return std::nullopt;
    if (auto right = exprs.as<ex::I>(ring.right)) {
      MaybeRange left = of(ring.left);
      if (!left) return std::nullopt;
      return combined(plain(ring.op), *left, Range{right->value, right->value});
    }
    auto left = exprs.as<ex::I>(ring.left);
    if (!left || ring.op != RingOp::Add) return std::nullopt;
    MaybeRange right = of(ring.right);
    if (!right) return std::nullopt;
    return combined(BOp::IAdd, Range{left->value, left->value}, *right);
  }

  const Unit& unit_;
  const std::unordered_map<Reg, const Stmt*>& definitions_;
  Slot slot_;
  std::uint32_t leaf_;
  std::unordered_map<Ex, MaybeRange> known_;
  std::vector<std::pair<Reg, Range>> rings_;
};

/// The counter of one leaf, where it is one whose writes pass a ring.
std::optional<StepCounter> counter_of(const Unit& unit,
                                      const std::unordered_map<Reg, const Stmt*>& definitions,
                                      Slot slot, std::uint32_t leaf) {
  Moves moves(unit, definitions, slot, leaf);
  MaybeRange moved = Range{0, 0};
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* write = statement.as<stmt::PortSet>();
    if (write && moves.names_leaf(write->slot, write->part, write->component)) {
      moved = joined(moved, moves.of(write->value));
    }
  });
  // A step that takes the least Int away is beyond what the test before the run can weigh.
  if (!moved || moves.rings().empty() || moved->least == INT64_MIN) return std::nullopt;
  StepCounter counter{slot, leaf, *moved, moves.rings().front().second, {}};
  for (auto [reg, reached] : moves.rings()) {
    counter.reached = *joined(counter.reached, reached);
    counter.rings.push_back(reg);
  }
  return counter;
}

}  // namespace

std::vector<StepCounter> step_counters(const Unit& unit, std::span<const Slot> carried) {
  std::unordered_map<Reg, const Stmt*> definitions = single_definitions(unit.body);
  std::vector<StepCounter> counters;
  for (Slot slot : carried) {
    const PortSlot& port = unit.port(slot);
    if (port.is_field()) continue;
    for (std::uint32_t leaf = 0; leaf < port.dim(); ++leaf) {
      if (port.leaf(leaf) != value::Leaf::Int) continue;
      if (auto counter = counter_of(unit, definitions, slot, leaf)) counters.push_back(*counter);
    }
  }
  return counters;
}

}  // namespace sorvel::kernel::lower
