// The kernel unit: the small imperative program that a cone, a cut, an element channel or an
// update's batch is lowered to. Every back end reads this and never sees the graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvel/kernel/lower/expressions.h"
#include "sorvel/kernel/lower/statements.h"
#include "sorvel/kernel/spec.h"
#include "sorvel/value/elem.h"

namespace sorvel::kernel::lower {

struct RegDef {
  std::string name;  ///< A C identifier. It need not be unique: the spellers tell equal ones apart.
  Ty ty;
};

/// One input or output of a unit: a port of the document, or a value that the host supplies for a
/// cut. Its kernel kind is its fiber and its rank; the fiber of a truth is Bool.
struct PortSlot {
  /// A slot that is only read, never absent, and `boxed` at every rank above 0.
  PortSlot(std::string name, value::Elem fiber, std::size_t rank);

  std::string name;   ///< The port's name in the document, or the cut's.
  std::string cname;  ///< `cid` of the name.
  value::Elem fiber;
  std::vector<value::Leaf> leaves;  ///< The fiber's, in plane order.
  std::size_t rank;                 ///< 0 for a single value.
  /// The host states `Start` and `Ext` for each axis. Only for C can a field be without them: one
  /// of rank 1 that is known to start at 0.
  bool boxed;
  bool written = false;
  bool optional = false;  ///< The port is stated `T|None`.
  /// A written field whose write is the plain value of this other slot, which the unit reads: the
  /// unit writes nothing to it, and the host commits to it the value that it gave that slot.
  std::optional<Slot> takes;
  /// A written field that the unit reads from its own buffers, which the host gives holding the
  /// field as it was given: the very planes given, where nothing else holds them, or a copy. The
  /// loop that writes it reads each site only where it writes it, before it writes it, every other
  /// reader of the field runs before that loop, and the unit cannot fail once it has begun to
  /// write, so a failure leaves the planes given as they were.
  bool in_place = false;

  std::size_t dim() const { return leaves.size(); }
  bool is_field() const { return rank > 0; }

  /// A single Bool, which is read through `PortPart::Bool`.
  bool is_truth() const { return rank == 0 && fiber.is(value::ElemKind::Bool); }

  /// A single Real, Int or Bool. Any other single value has `Comp`s, even if it has only one leaf.
  bool is_scalar() const { return rank == 0 && fiber.is_scalar(); }

  /// Real for a position past the leaves.
  value::Leaf leaf(std::size_t position) const {
    return position < leaves.size() ? leaves[position] : value::Leaf::Real;
  }
};

/// The carrier of a leaf inside a unit: Int for an Int leaf, and Real for the other two.
constexpr Ty carrier(value::Leaf leaf) { return leaf == value::Leaf::Int ? Ty::Int : Ty::Real; }

namespace val {

/// A single Real or Int; inside a site loop, also a field's value at the current site.
struct Num {
  Ex value;
};

/// A single Bool.
struct Truth {
  Ex value;
};

/// A single value of several leaves, in plane order.
struct Comps {
  std::vector<Ex> components;
};

struct Field {
  std::vector<Ex> planes;  ///< One for each leaf, or one that serves them all.
  Ex count;                ///< The number of sites. A plane may hold more samples than this.
  std::vector<Axis> box;
  bool owned = false;  ///< The planes are scratch that was allocated for this very value.
};

}  // namespace val

/// `least <= sample <= greatest`.
struct SampleSpan {
  std::int64_t least = 0;
  std::int64_t greatest = 0;

  bool holds(const SampleSpan& other) const {
    return least <= other.least && other.greatest <= greatest;
  }
  friend bool operator==(const SampleSpan&, const SampleSpan&) = default;
};

/// A plane as read whose samples the middle of a row takes to lie in a span, which
/// `PortPart::Bounded` of it tells.
struct BoundedPlane {
  Slot slot;
  std::uint32_t leaf = 0;
  SampleSpan span;
  /// Every sample that a run writes to the field's plane lies in the span where the plane as read
  /// did. It is proven of the unit before its rows take the span as known, which their checked
  /// copies and the rewrites of later passes hide, and what the unit writes does not change.
  bool written_within = false;
  /// The span has been narrowed to the one that the middle of a row takes as well.
  bool narrowed = false;
  /// The unit tells through `PortPart::Spanned` whether all that a run wrote to the field's plane
  /// lies in the span, so that the plane that the next step reads need not be tested.
  bool followed = false;
};

/// What a graph node has been lowered to.
using Val = std::variant<val::Num, val::Truth, val::Comps, val::Field>;

/// A cone or a cut has an answer and writes no port. A step has none, and its writes are its
/// effect.
struct Unit {
  std::string name;   ///< The binding, node or port that was asked for.
  std::string cname;  ///< `cid` of the name.
  spec::Realization realization;

  /// The document's ports in symbol order, then the cuts. Complete before any `ex::Port` is built.
  std::vector<PortSlot> ports;
  std::vector<RegDef> registers;  ///< Only ever appended to.
  Exprs exprs;

  /// It frees every scratch plane that it allocates, except those that the answer reads.
  Block body;

  /// Read after the body, as are `present` and the registers of both. A field has one plane for
  /// each leaf here; each is a register, which may name scratch, a table or a port's plane.
  std::optional<Val> answer;
  std::optional<value::Elem> answer_fiber;

  /// For an answer that may be `none`: whether it stands. Where it does not, the answer means
  /// nothing, but can still be read.
  std::optional<Ex> present;

  /// Each plane whose `PortPart::Bounded` the body reads, once.
  std::vector<BoundedPlane> bounded;

  /// The texts of the stated refusals, each once. `refused(k)` reports row k.
  std::vector<std::string> refusals;

  const PortSlot& port(Slot slot) const { return ports[slot.index]; }
  const RegDef& reg(Reg reg) const { return registers[reg.index]; }
  Ty ty_of(Ex expression) const { return exprs.ty(expression); }

  /// The carrier of the samples of a plane expression: Real or Int.
  Ty plane_sample(Ex plane) const;
};

}  // namespace sorvel::kernel::lower
