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

/// The span of an operation of two Ints whose operands lie in spans that may be empty, as those
/// that read a plane assumed to hold no sample are: an empty one gives no answer at all.
std::optional<SampleSpan> assumed_answer(BOp op, MaybeRange left, MaybeRange right) {
  bool empty = (left && left->least > left->greatest) || (right && right->least > right->greatest);
  if (op == BOp::IRem) return empty ? std::optional(no_sample) : as_span(remainder(left, right));
  if (!left || !right) return std::nullopt;
  if (empty) return no_sample;
  if (op == BOp::IDiv) {
    if (right->least != right->greatest || right->least <= 0) return std::nullopt;
    return SampleSpan{left->least / right->least, left->greatest / right->least};
  }
  if (op != BOp::IAdd && op != BOp::ISub && op != BOp::IMul) return std::nullopt;
  return as_span(combined(op, *left, *right));
}

/// The answers of a checked operation that the carrier holds, of operands in non-empty spans.
SampleSpan held_answer(RingOp op, SampleSpan left, SampleSpan right) {
  using Wide = __int128;
  auto apply = [op](Wide x, Wide y) {
    return op == RingOp::Add ? x + y : op == RingOp::Sub ? x - y : x * y;
  };
  Wide least = apply(left.least, right.least);
  Wide greatest = least;
  for (Wide x : {Wide{left.least}, Wide{left.greatest}}) {
    for (Wide y : {Wide{right.least}, Wide{right.greatest}}) {
      least = std::min(least, apply(x, y));
      greatest = std::max(greatest, apply(x, y));
    }
  }
  constexpr Wide lowest = std::numeric_limits<std::int64_t>::min();
  constexpr Wide highest = std::numeric_limits<std::int64_t>::max();
  return SampleSpan{static_cast<std::int64_t>(std::clamp(least, lowest, highest)),
                    static_cast<std::int64_t>(std::clamp(greatest, lowest, highest))};
}

/// Whether `left op right` holds of every pair of values in the spans, or of none.
std::optional<bool> ordered(BOp op, SampleSpan left, SampleSpan right) {
  bool below = left.greatest < right.least;
  bool above = left.least > right.greatest;
  bool at_most = left.greatest <= right.least;
  bool at_least = left.least >= right.greatest;
  auto either = [](bool yes, bool no) {
    return yes ? std::optional(true) : no ? std::optional(false) : std::nullopt;
  };
  if (op == BOp::ILt) return either(below, at_least);
  if (op == BOp::IGe) return either(at_least, below);
  if (op == BOp::ILe) return either(at_most, above);
  if (op == BOp::IGt) return either(above, at_most);
  bool same = left.least == left.greatest && right == left;
  bool apart = below || above;
  if (op == BOp::IEq) return either(same, apart);
  if (op == BOp::INe) return either(apart, same);
  return std::nullopt;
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
          const auto* ring = statement.as<stmt::Ring>();
          if (ring && ring->declare) {
            rings_[reg].push_back(ring);
          } else {
            unknown_.insert(reg);
          }
        }
      }
    });
  }

  /// From here on, a sample of plane `leaf` of the field `slot` as read is taken to lie in the
  /// span of what is written to it: a step that only moves such samples about, or writes them
  /// beside others, keeps the plane in that span where it began in it.
  void own_plane(Slot slot, std::uint32_t leaf) {
    const PortSlot& port = unit_.ports[slot.index];
    own_ = port.is_field()    ? ex::Port{slot, PortPart::Plane, leaf}
           : port.is_scalar() ? ex::Port{slot, PortPart::Scalar, 0}
                              : ex::Port{slot, PortPart::Comp, leaf};
    proven_.clear();
  }

  /// From here on, a sample of the plane as read lies in `assumed`, which may be no span at all,
  /// and what follows from it does too: a checked operation gives only what the carrier holds, as
  /// the step fails otherwise, a quotient by a constant above 0 lies between its dividend's ends
  /// divided, and a choice whose test the spans decide is its chosen arm.
  void assume(SampleSpan assumed) {
    kept_ = assumed;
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
      if (std::optional<bool> test = kept_ ? decided(sel->condition, within) : std::nullopt) {
        return span(*test ? sel->then : sel->otherwise, within);
      }
      return joined(
          span(sel->then, tested(sel->condition, true).or_else([&] { return within; })),
          span(sel->otherwise, tested(sel->condition, false).or_else([&] { return within; })));
    }
    if (const auto* load = std::get_if<ex::Load>(&node)) {
      auto plane = unit_.exprs.as<ex::R>(load->plane);
      if (!plane) return std::nullopt;
      if (auto table = tables_.find(plane->reg); table != tables_.end()) return table->second;
      if (names_own_plane(plane->reg)) return kept_.value_or(no_sample);
      return std::nullopt;
    }
    if (const auto* port = std::get_if<ex::Port>(&node)) {
      // A single value's own Int, as a step reads it, like a sample of a plane.
      if (own_ && *port == *own_ && own_->part != PortPart::Plane) return kept_.value_or(no_sample);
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
      if (kept_) return assumed_answer(bin->op, left, right);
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
    bool followed = kept_ ? !unknown_.contains(reg) : !opaque_.contains(reg);
    if (!followed || allocated_.contains(reg)) return std::nullopt;
    if (auto done = proven_.find(reg); done != proven_.end()) return done->second;
    // A register that its own values read is not followed round again.
    proven_[reg] = std::nullopt;
    const std::vector<Ex>& values = values_of(reg);
    std::optional<SampleSpan> span;
    bool first = true;
    auto join = [&](const std::optional<SampleSpan>& value) {
      span = first ? value : joined(span, value);
      first = false;
    };
    for (Ex value : values) {
      join(this->span(value));
      if (!span) break;
    }
    if (auto ring = rings_.find(reg); kept_ && ring != rings_.end()) {
      for (const stmt::Ring* definition : ring->second) {
        if (first || span) join(ring_span(*definition));
      }
    }
    proven_[reg] = span;
    return span;
  }

  /// What a checked operation gives: its exact answer, where the carrier holds it, as the step
  /// fails otherwise. Under a guard that is false it wraps, so it gives only an answer that the
  /// carrier holds at every corner there.
  std::optional<SampleSpan> ring_span(const stmt::Ring& ring) {
    std::optional<SampleSpan> left = span(ring.left);
    std::optional<SampleSpan> right = span(ring.right);
    if (!left || !right) return std::nullopt;
    if (left->least > left->greatest || right->least > right->greatest) return no_sample;
    if (ring.guard)
      return as_span(combined(plain(ring.op), as_range(left).value(), as_range(right).value()));
    return held_answer(ring.op, *left, *right);
  }

  /// The span of `left op right` of a choice's test, where the spans decide it.
  std::optional<bool> decided(Ex condition, const std::optional<Within>& within) {
    auto test = unit_.exprs.as<ex::Bin>(condition);
    if (!test || unit_.ty_of(test->left) != Ty::Int) return std::nullopt;
    std::optional<SampleSpan> left = span(test->left, within);
    std::optional<SampleSpan> right = span(test->right, within);
    if (!left || !right || left->least > left->greatest || right->least > right->greatest) {
      return std::nullopt;
    }
    return ordered(test->op, *left, *right);
  }

  const Unit& unit_;
  const std::unordered_map<Reg, SampleSpan>& tables_;
  std::unordered_map<Reg, std::vector<Ex>> values_;  ///< Those of its `Let`s and `Assign`s.
  std::unordered_set<Reg> allocated_;                ///< Bound by an `Alloc`.
  std::unordered_set<Reg> opaque_;                   ///< Written by any other statement.
  /// Of those, the ones that a checked operation declares, with each that does.
  std::unordered_map<Reg, std::vector<const stmt::Ring*>> rings_;
  std::unordered_set<Reg> unknown_;  ///< Written by any statement but those.
  std::unordered_map<Reg, std::optional<SampleSpan>> proven_;
  std::optional<ex::Port> own_;
  std::optional<SampleSpan> kept_;  ///< The span that the own plane's samples are assumed in.
};

/// The span of every sample that the unit writes to plane `leaf` of the written field `slot`.
/// Joins into `span` what the unit stores to plane `leaf` of the written field `slot`, telling
/// whether it `writes` any, and whether every write to it is `known`.
void written_spans(const Unit& unit, Definitions& definitions, Slot slot, std::uint32_t leaf,
                   bool& writes, bool& known, std::optional<SampleSpan>& span) {
  auto store = [&](Ex value) {
    std::optional<SampleSpan> stored = definitions.span(value);
    span = writes ? joined(span, stored) : stored;
    writes = true;
  };
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* set = statement.as<stmt::PortSet>()) {
      bool value = set->part == PortPart::Scalar || set->part == PortPart::Comp;
      if (value && set->slot == slot && set->component == leaf) store(set->value);
    } else if (const auto* out = statement.as<stmt::OutStore>()) {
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
}

std::optional<SampleSpan> written_span(const Unit& unit, Definitions& definitions, Slot slot,
                                       std::uint32_t leaf) {
  definitions.own_plane(slot, leaf);
  bool writes = false;
  bool known = true;
  std::optional<SampleSpan> span;
  written_spans(unit, definitions, slot, leaf, writes, known, span);
  if (!writes || !known || !span || span->least > span->greatest) return std::nullopt;
  return span;
}

/// The span of the entries of each constant table of the unit, by its register.
std::unordered_map<Reg, SampleSpan> table_spans(const Unit& unit) {
  std::unordered_map<Reg, SampleSpan> tables;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* table = statement.as<stmt::IntTable>();
    if (!table || table->values.empty()) return;
    auto [least, greatest] = std::ranges::minmax(table->values);
    tables[table->reg] = SampleSpan{least, greatest};
  });
  return tables;
}

}  // namespace

bool in_span(std::span<const std::int64_t> samples, SampleSpan span) {
  // Lifted by the span's least, a sample in the span lies in [0, greatest − least], as it wraps.
  // The union of the lifts' bits is no less than their greatest and takes an instruction for two
  // samples, so it decides a plane that lies well within the span; the greatest of the lifts
  // decides the others.
  auto width = static_cast<std::uint64_t>(span.greatest) - static_cast<std::uint64_t>(span.least);
  std::uint64_t bits = 0;
  for (std::int64_t sample : samples) {
    bits |= static_cast<std::uint64_t>(sample) - static_cast<std::uint64_t>(span.least);
  }
  if (bits <= width) return true;
  std::uint64_t greatest = 0;
  for (std::int64_t sample : samples) {
    greatest = std::max(
        greatest, static_cast<std::uint64_t>(sample) - static_cast<std::uint64_t>(span.least));
  }
  return greatest <= width;
}

PlaneSpans::PlaneSpans(const Unit& unit) : tables_(table_spans(unit)) {
  Definitions definitions(unit, tables_);
  for (std::size_t slot = 0; slot < unit.ports.size(); ++slot) {
    std::vector<std::optional<SampleSpan>>& spans = written_.emplace_back();
    for (std::uint32_t leaf = 0; leaf < unit.ports[slot].leaves.size(); ++leaf) {
      spans.push_back(written_span(unit, definitions, Slot(slot), leaf));
    }
  }
}

std::optional<SampleSpan> kept_span(const Unit& unit, Slot slot, std::uint32_t leaf,
                                    Growth growth) {
  bool grows = growth == Growth::Followed;
  std::unordered_map<Reg, SampleSpan> tables = table_spans(unit);
  Definitions definitions(unit, tables);
  // What a step writes from a plane whose samples lie in `assumed`, or from one of no samples.
  auto step = [&](SampleSpan assumed) -> std::optional<SampleSpan> {
    definitions.assume(assumed);
    definitions.own_plane(slot, leaf);
    bool writes = false;
    bool known = true;
    std::optional<SampleSpan> span;
    written_spans(unit, definitions, slot, leaf, writes, known, span);
    if (!writes || !known) return std::nullopt;
    return span;
  };
  constexpr SampleSpan carrier{std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()};
  // An end so near the carrier's that only a sum that wraps it could reach it tells nothing, and
  // is the carrier's own, as what a checked step adds to a sample of any Int gives.
  auto snapped = [&](SampleSpan span) {
    constexpr std::int64_t near = std::int64_t{1} << 32;
    if (span.least < carrier.least + near) span.least = carrier.least;
    if (span.greatest > carrier.greatest - near) span.greatest = carrier.greatest;
    return span;
  };
  std::optional<SampleSpan> kept = step(carrier);
  if (!kept || kept->least > kept->greatest) return std::nullopt;
  if ((grows ? snapped(*kept) : *kept) != carrier) {
    // What a step writes from any plane is kept; what it writes from that may be narrower still.
    for (int pass = 0; pass < 4; ++pass) {
      std::optional<SampleSpan> next = step(*kept);
      if (!next || next->least > next->greatest || !kept->holds(*next) || *next == *kept) break;
      kept = next;
    }
  } else {
    // From what a step writes that reads no sample of the plane, each end that moves goes to the
    // carrier's end, so that an end that the steps keep survives where the other does not. Where
    // every sample written reads one of the plane's, the walk starts from the plane of zeros, and
    // tells only of an end that it keeps where the other moves.
    kept = step(no_sample);
    bool seeded = grows && kept && kept->least > kept->greatest;
    if (seeded) kept = SampleSpan{0, 0};
    for (int pass = 0; kept && kept->least <= kept->greatest && pass < 4; ++pass) {
      std::optional<SampleSpan> next = step(*kept);
      if (!next) return std::nullopt;
      SampleSpan widened = *kept;
      if (next->least < kept->least) widened.least = carrier.least;
      if (next->greatest > kept->greatest) widened.greatest = carrier.greatest;
      if (widened == *kept) break;
      kept = widened;
    }
    if (seeded && kept && kept->least != carrier.least && kept->greatest != carrier.greatest) {
      return std::nullopt;
    }
  }
  if (!kept || kept->least > kept->greatest) return std::nullopt;
  kept = snapped(*kept);
  if (*kept == carrier) return std::nullopt;
  std::optional<SampleSpan> next = step(*kept);
  if (!next || !kept->holds(*next)) return std::nullopt;
  return kept;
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
