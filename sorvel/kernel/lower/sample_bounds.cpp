#include "sorvel/kernel/lower/sample_bounds.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Where a `Store` or a `Copy` writes, as seen from one plane of one written field.
enum class Destination : std::uint8_t {
  Ours,     ///< The buffer of that plane.
  Other,    ///< Scratch, or the buffer of another plane.
  Unknown,  ///< It cannot be told.
};

/// The values that each register is given, which a proof of a span follows.
class Definitions {
 public:
  explicit Definitions(const Unit& unit) : unit_(unit) {
    for_each_statement(unit.body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      const auto* assign = statement.as<stmt::Assign>();
      for (Reg reg : written(statement)) {
        if (let) {
          values_[reg].push_back(let->value);
        } else if (assign) {
          values_[reg].push_back(assign->value);
        } else if (statement.as<stmt::Alloc>()) {
          allocated_.insert(reg);
        } else {
          opaque_.insert(reg);
        }
      }
    });
  }

  /// Whether the value lies in the span wherever it is computed.
  bool in_span(Ex value) {
    ExNode node = unit_.exprs[value];
    if (const auto* integer = std::get_if<ex::I>(&node)) {
      return !integer->carrier_limit && integer->value >= -sample_bound &&
             integer->value < sample_bound;
    }
    if (const auto* sel = std::get_if<ex::Sel>(&node)) {
      return in_span(sel->then) && in_span(sel->otherwise);
    }
    if (const auto* read = std::get_if<ex::R>(&node)) return reg_in_span(read->reg);
    return false;
  }

  Destination destination(Ex plane, Slot slot, std::uint32_t leaf) const {
    auto read = unit_.exprs.as<ex::R>(plane);
    if (!read || opaque_.contains(read->reg)) return Destination::Unknown;
    const std::vector<Ex>& values = values_of(read->reg);
    if (allocated_.contains(read->reg)) {
      return values.empty() ? Destination::Other : Destination::Unknown;
    }
    if (values.empty()) return Destination::Unknown;
    std::size_t ours = 0;
    for (Ex value : values) {
      auto port = unit_.exprs.as<ex::Port>(value);
      if (!port || port->part != PortPart::OutPlane) return Destination::Unknown;
      if (port->slot == slot && port->position == leaf) ++ours;
    }
    if (ours == 0) return Destination::Other;
    return ours == values.size() ? Destination::Ours : Destination::Unknown;
  }

 private:
  const std::vector<Ex>& values_of(Reg reg) const {
    static const std::vector<Ex> none;
    auto found = values_.find(reg);
    return found == values_.end() ? none : found->second;
  }

  bool reg_in_span(Reg reg) {
    if (opaque_.contains(reg) || allocated_.contains(reg)) return false;
    if (auto done = proven_.find(reg); done != proven_.end()) return done->second;
    // A register that its own values read is not followed round again.
    proven_[reg] = false;
    const std::vector<Ex>& values = values_of(reg);
    bool holds =
        !values.empty() && std::ranges::all_of(values, [&](Ex value) { return in_span(value); });
    proven_[reg] = holds;
    return holds;
  }

  const Unit& unit_;
  std::unordered_map<Reg, std::vector<Ex>> values_;  ///< Those of its `Let`s and `Assign`s.
  std::unordered_set<Reg> allocated_;                ///< Bound by an `Alloc`.
  std::unordered_set<Reg> opaque_;                   ///< Written by any other statement.
  std::unordered_map<Reg, bool> proven_;
};

}  // namespace

bool in_sample_span(std::span<const std::int64_t> samples) {
  // Lifted by the bound, a sample in the span lies in [0, 2 · sample_bound), as it wraps.
  std::uint64_t lifted = 0;
  for (std::int64_t sample : samples) {
    lifted |= static_cast<std::uint64_t>(sample) + static_cast<std::uint64_t>(sample_bound);
  }
  return lifted < 2 * static_cast<std::uint64_t>(sample_bound);
}

bool writes_in_sample_span(const Unit& unit, Slot slot, std::uint32_t leaf) {
  Definitions definitions(unit);
  bool writes = false;
  bool holds = true;
  auto store = [&](Ex value) {
    writes = true;
    holds = holds && definitions.in_span(value);
  };
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* out = statement.as<stmt::OutStore>()) {
      if (out->slot == slot && out->component == leaf) store(out->value);
    } else if (const auto* copy = statement.as<stmt::OutCopy>()) {
      if (copy->slot == slot && copy->component == leaf) holds = false;
    } else if (const auto* sample = statement.as<stmt::Store>()) {
      Destination written = definitions.destination(sample->plane, slot, leaf);
      if (written == Destination::Ours) store(sample->value);
      if (written == Destination::Unknown) holds = false;
    } else if (const auto* samples = statement.as<stmt::Copy>()) {
      if (definitions.destination(samples->destination, slot, leaf) != Destination::Other) {
        holds = false;
      }
    }
  });
  return writes && holds;
}

}  // namespace sorvel::kernel::lower
