#include "sorvel/kernel/lower/sample_bounds.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/checked.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Where a `Store` or a `Copy` writes, as seen from one plane of one written field.
enum class Destination : std::uint8_t {
  Ours,     ///< The buffer of that plane.
  Other,    ///< Scratch, or the buffer of another plane.
  Unknown,  ///< It cannot be told.
};

/// The span of no sample, which adds nothing to the spans that it is joined with.
constexpr SampleSpan no_sample{std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};

/// The least span that holds both, where both are known.
std::optional<SampleSpan> joined(const std::optional<SampleSpan>& a,
                                 const std::optional<SampleSpan>& b) {
  if (!a || !b) return std::nullopt;
  return SampleSpan{std::min(a->least, b->least), std::max(a->greatest, b->greatest)};
}

MaybeRange as_range(const std::optional<SampleSpan>& span) {
  if (!span) return std::nullopt;
  return Range{span->least, span->greatest};
}

std::optional<SampleSpan> as_span(MaybeRange range) {
  if (!range) return std::nullopt;
  return SampleSpan{range->least, range->greatest};
}

/// A register that an arm of a choice reads, and the span that the choice's test keeps it to
/// there.
struct Within {
  Reg reg;
  SampleSpan span;
};

/// The span of `x` where `x op c` has the truth `holds`, for a comparison of Ints.
std::optional<SampleSpan> compared_span(BOp op, std::int64_t c, bool holds) {
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t greatest = std::numeric_limits<std::int64_t>::max();
  std::optional<std::int64_t> below = base::checked_sub(c, std::int64_t{1});
  std::optional<std::int64_t> above = base::checked_add(c, std::int64_t{1});
  if (!holds) {
    if (op == BOp::ILt) return SampleSpan{c, greatest};
    if (op == BOp::IGe) return below ? std::optional(SampleSpan{least, *below}) : std::nullopt;
    if (op == BOp::ILe) return above ? std::optional(SampleSpan{*above, greatest}) : std::nullopt;
    if (op == BOp::IGt) return SampleSpan{least, c};
    return std::nullopt;
  }
  if (op == BOp::ILt) return below ? std::optional(SampleSpan{least, *below}) : std::nullopt;
  if (op == BOp::IGe) return SampleSpan{c, greatest};
  if (op == BOp::ILe) return SampleSpan{least, c};
  if (op == BOp::IGt) return above ? std::optional(SampleSpan{*above, greatest}) : std::nullopt;
  return std::nullopt;
}

/// The values that each register is given, which a proof of a span follows.
class Definitions {
 public:
  Definitions(const Unit& unit, const std::unordered_map<Reg, SampleSpan>& tables)
      : unit_(unit), tables_(tables) {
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

  /// From here on, a sample of plane `leaf` of the field `slot` as read is taken to lie in the
  /// span of what is written to it: a step that only moves such samples about, or writes them
  /// beside others, keeps the plane in that span where it began in it.
  void own_plane(Slot slot, std::uint32_t leaf) {
    own_ = ex::Port{slot, PortPart::Plane, leaf};
    proven_.clear();
  }

  /// The span in which the value lies wherever it is computed.
  std::optional<SampleSpan> span(Ex value) { return span(value, std::nullopt); }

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
  /// The span of the value where it is computed in an arm of a choice, which reads `within`'s
  /// register in its span. Arithmetic counts where no corner of it leaves the carrier.
  std::optional<SampleSpan> span(Ex value, const std::optional<Within>& within) {
    ExNode node = unit_.exprs[value];
    if (const auto* integer = std::get_if<ex::I>(&node)) {
      if (integer->carrier_limit) return std::nullopt;
      return SampleSpan{integer->value, integer->value};
    }
    if (const auto* sel = std::get_if<ex::Sel>(&node)) {
      return joined(
          span(sel->then, tested(sel->condition, true).or_else([&] { return within; })),
          span(sel->otherwise, tested(sel->condition, false).or_else([&] { return within; })));
    }
    if (const auto* load = std::get_if<ex::Load>(&node)) {
      auto plane = unit_.exprs.as<ex::R>(load->plane);
      if (!plane) return std::nullopt;
      if (auto table = tables_.find(plane->reg); table != tables_.end()) return table->second;
      if (names_own_plane(plane->reg)) return no_sample;
      return std::nullopt;
    }
    if (const auto* read = std::get_if<ex::R>(&node)) {
      if (!within || within->reg != read->reg) return reg_span(read->reg);
      std::optional<SampleSpan> own = reg_span(read->reg);
      if (!own) return within->span;
      SampleSpan both{std::max(own->least, within->span.least),
                      std::min(own->greatest, within->span.greatest)};
      return both.least > both.greatest ? no_sample : both;
    }
    if (const auto* bin = std::get_if<ex::Bin>(&node)) {
      // A sample of the plane itself, which takes no span of its own, may be any Int here.
      MaybeRange left = as_range(span(bin->left, within));
      MaybeRange right = as_range(span(bin->right, within));
      if (left && left->least > left->greatest) left.reset();
      if (right && right->least > right->greatest) right.reset();
      if (bin->op == BOp::IRem) return as_span(remainder(left, right));
      if (bin->op != BOp::IAdd && bin->op != BOp::ISub && bin->op != BOp::IMul) {
        return std::nullopt;
      }
      if (!left || !right) return std::nullopt;
      return as_span(combined(bin->op, *left, *right));
    }
    return std::nullopt;
  }

  /// The register that a test of a register against a constant compares, and its span where the
  /// test has the truth `holds`.
  std::optional<Within> tested(Ex condition, bool holds) const {
    auto test = unit_.exprs.as<ex::Bin>(condition);
    if (!test) return std::nullopt;
    auto read = unit_.exprs.as<ex::R>(test->left);
    auto bound = unit_.exprs.as<ex::I>(test->right);
    if (!read || !bound || bound->carrier_limit || unit_.ty_of(test->left) != Ty::Int) {
      return std::nullopt;
    }
    std::optional<SampleSpan> span = compared_span(test->op, bound->value, holds);
    if (!span) return std::nullopt;
    return Within{read->reg, *span};
  }

  const std::vector<Ex>& values_of(Reg reg) const {
    static const std::vector<Ex> none;
    auto found = values_.find(reg);
    return found == values_.end() ? none : found->second;
  }

  bool names_own_plane(Reg reg) const {
    const std::vector<Ex>& values = values_of(reg);
    return own_ && !opaque_.contains(reg) && !values.empty() &&
           std::ranges::all_of(values, [&](Ex value) {
             auto port = unit_.exprs.as<ex::Port>(value);
             return port && *port == *own_;
           });
  }

  std::optional<SampleSpan> reg_span(Reg reg) {
    if (opaque_.contains(reg) || allocated_.contains(reg)) return std::nullopt;
    if (auto done = proven_.find(reg); done != proven_.end()) return done->second;
    // A register that its own values read is not followed round again.
    proven_[reg] = std::nullopt;
    const std::vector<Ex>& values = values_of(reg);
    std::optional<SampleSpan> span;
    for (std::size_t at = 0; at < values.size(); ++at) {
      std::optional<SampleSpan> value = this->span(values[at]);
      span = at == 0 ? value : joined(span, value);
      if (!span) break;
    }
    proven_[reg] = span;
    return span;
  }

  const Unit& unit_;
  const std::unordered_map<Reg, SampleSpan>& tables_;
  std::unordered_map<Reg, std::vector<Ex>> values_;  ///< Those of its `Let`s and `Assign`s.
  std::unordered_set<Reg> allocated_;                ///< Bound by an `Alloc`.
  std::unordered_set<Reg> opaque_;                   ///< Written by any other statement.
  std::unordered_map<Reg, std::optional<SampleSpan>> proven_;
  std::optional<ex::Port> own_;
};

/// The span of every sample that the unit writes to plane `leaf` of the written field `slot`.
std::optional<SampleSpan> written_span(const Unit& unit, Definitions& definitions, Slot slot,
                                       std::uint32_t leaf) {
  definitions.own_plane(slot, leaf);
  bool writes = false;
  bool known = true;
  std::optional<SampleSpan> span;
  auto store = [&](Ex value) {
    std::optional<SampleSpan> stored = definitions.span(value);
    span = writes ? joined(span, stored) : stored;
    writes = true;
  };
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* out = statement.as<stmt::OutStore>()) {
      if (out->slot == slot && out->component == leaf) store(out->value);
    } else if (const auto* copy = statement.as<stmt::OutCopy>()) {
      if (copy->slot == slot && copy->component == leaf) known = false;
    } else if (const auto* sample = statement.as<stmt::Store>()) {
      Destination destination = definitions.destination(sample->plane, slot, leaf);
      if (destination == Destination::Ours) store(sample->value);
      if (destination == Destination::Unknown) known = false;
    } else if (const auto* samples = statement.as<stmt::Copy>()) {
      if (definitions.destination(samples->destination, slot, leaf) != Destination::Other) {
        known = false;
      }
    }
  });
  if (!writes || !known || !span || span->least > span->greatest) return std::nullopt;
  return span;
}

}  // namespace

bool in_span(std::span<const std::int64_t> samples, SampleSpan span) {
  // Lifted by the span's least, a sample in the span lies in [0, greatest − least], as it wraps;
  // the lifts are joined by their greatest, which vectorises.
  auto width = static_cast<std::uint64_t>(span.greatest) - static_cast<std::uint64_t>(span.least);
  std::uint64_t greatest = 0;
  for (std::int64_t sample : samples) {
    greatest = std::max(
        greatest, static_cast<std::uint64_t>(sample) - static_cast<std::uint64_t>(span.least));
  }
  return greatest <= width;
}

PlaneSpans::PlaneSpans(const Unit& unit) {
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* table = statement.as<stmt::IntTable>();
    if (!table || table->values.empty()) return;
    auto [least, greatest] = std::ranges::minmax(table->values);
    tables_[table->reg] = SampleSpan{least, greatest};
  });
  Definitions definitions(unit, tables_);
  for (std::size_t slot = 0; slot < unit.ports.size(); ++slot) {
    std::vector<std::optional<SampleSpan>>& spans = written_.emplace_back();
    for (std::uint32_t leaf = 0; leaf < unit.ports[slot].leaves.size(); ++leaf) {
      spans.push_back(written_span(unit, definitions, Slot(slot), leaf));
    }
  }
}

std::optional<SampleSpan> PlaneSpans::table(Reg reg) const {
  auto found = tables_.find(reg);
  return found == tables_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<SampleSpan> PlaneSpans::written(Slot slot, std::uint32_t leaf) const {
  return written_[slot.index][leaf];
}

SampleSpan PlaneSpans::assumed(Slot slot, std::uint32_t leaf) const {
  std::optional<SampleSpan> span = written(slot, leaf);
  return span && any_sample.holds(*span) ? *span : any_sample;
}

}  // namespace sorvel::kernel::lower
