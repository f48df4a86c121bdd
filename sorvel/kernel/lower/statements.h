// The statements of the kernel IR, with what every back end owes them.
//
// A register is visible from the statement that defines it to the end of the block that holds that
// statement; the registers of a loop are visible in its body. Sibling blocks may each define the
// same register. After its definition only `Assign`, a `Ring` that does not declare, `MapReduce`
// and `MapArg` change a register, and never a plane register or the register of an open loop.
//
// A failure ends the run at once, except in WGSL, which records it and runs on. Only C prints a
// statement's own `sentence`; the other engines report its code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/checked.h"
#include "sorvel/kernel/lower/expressions.h"
#include "sorvel/kernel/lower/fail_codes.h"

namespace sorvel::kernel::lower {

struct Stmt;
using Block = std::vector<Stmt>;

enum class RingOp : std::uint8_t { Add, Sub, Mul };

/// The wrapping operator that a ring operation checks.
constexpr BOp plain(RingOp op) {
  return op == RingOp::Add ? BOp::IAdd : op == RingOp::Sub ? BOp::ISub : BOp::IMul;
}

/// The exact answer of a ring operation on two Ints, where an Int holds it.
constexpr std::optional<std::int64_t> exact(RingOp op, std::int64_t left, std::int64_t right) {
  switch (op) {
    case RingOp::Add: return base::checked_add(left, right);
    case RingOp::Sub: return base::checked_sub(left, right);
    case RingOp::Mul: return base::checked_mul(left, right);
  }
  std::unreachable();
}

enum class Reduction : std::uint8_t { Sum, Min, Max };

/// One axis of a box: the coordinates from `start` to `start + extent − 1`.
struct Axis {
  Ex start;
  Ex extent;
  friend bool operator==(Axis, Axis) = default;
};

namespace stmt {

/// Defines a register. A plane register becomes another name of a plane register, of a port's
/// `Plane` or of an `OutPlane`, or of the one of two such that a `Sel` chooses; nothing is copied.
struct Let {
  Reg reg;
  Ex value;
};

struct Assign {
  Reg reg;
  Ex value;
};

/// Defines a plane register as a fresh scratch plane, whose samples are undefined until stored.
/// `count` is not negative, and may be 0. One that cannot be held fails with `out_of_memory_code`.
struct Alloc {
  Reg reg;
  Ex count;
};

/// Releases a scratch plane. It does nothing to a register that no `Alloc` bound. Scratch may be a
/// stack, so the planes allocated after this one are not used again either.
struct Free {
  Reg reg;
};

/// Defines a plane register as a constant table, which is never stored to or freed.
struct RealTable {
  Reg reg;
  std::vector<double> values;
};

struct IntTable {
  Reg reg;
  std::vector<std::int64_t> values;
};

/// Writes one sample of a scratch or output plane. No engine tests the index.
struct Store {
  Ex plane;
  Ex index;
  Ex value;
};

/// Copies `count` samples, from `offset` in the source, to the start of another plane of the same
/// carrier. `count` is not negative. The source may be a `Sel` of two planes.
struct Copy {
  Ex destination;
  Ex source;
  Ex offset;
  Ex count;
};

/// Runs the body for `variable` from `lower` while it is below `upper`. The body of this loop, or
/// of a map form, changes nothing that its bounds read.
struct For {
  /// The loop may run first with each failure of its body raising one flag in place of ending the
  /// run, and, where the flag is raised after it, again as it was from its first pass: a failure
  /// then comes at the same pass with the same code. Its first run must not trap, and its reads
  /// stay inside their planes without the checks, as clamped reads do.
  struct Flagged {
    /// The registers from outside the body that it changes, which the run again starts from as
    /// they were before the loop. It stores to no plane that it reads, so the run again sees what
    /// the first one saw.
    std::vector<Reg> restored;
  };
  Reg variable;
  Ex lower;
  Ex upper;
  Block body;
  std::optional<Flagged> flagged;  ///< Set by `flag_failures`; a target may take it or not.
};

// The four map forms. WGSL runs their sites at once, so no site may read what another one writes,
// or assign a register from outside the body. Every other back end runs them in row-major order,
// in the form that `make_serial` gives.

/// Runs the body once for each `variable` from 0 below `count`.
struct MapFor {
  Reg variable;
  Ex count;
  Block body;
};

/// Runs the body once for each site of a box, the last axis varying fastest.
struct MapBox {
  struct LoopAxis {
    Axis range;
    Reg variable;    ///< Holds the site's coordinate on this axis.
    Reg coordinate;  ///< Holds the same; the loops of several clauses may share it.
  };
  std::vector<LoopAxis> axes;
  Ex count;  ///< The product of the extents, none of which is negative.
  Reg site;  ///< The site's row-major position in this box, from 0. It belongs to this loop alone.
  Block body;
};

/// Folds each lane's `value`, for each `variable` from 0 below `count`, into the lane's
/// accumulator, which is already defined. The lanes are the planes of one fiber, so one pass over
/// the sites serves them all. A Real sum adds in site order, except in WGSL. An Int sum fails with
/// `IntRange`, unless each of its Int lanes is a tally.
struct MapReduce {
  struct Lane {
    Reg accumulator;  ///< Its carrier, Real or Int, is that of the reduction.
    Ex value;
    /// Of a sum: the value is 0 or 1 and the accumulator starts from 0, so it never exceeds the
    /// count of sites, and the sum never fails. Its serial form adds plainly, so that a walk that
    /// folds the samples beside the count runs the count in vector lanes.
    bool tally = false;
  };
  Reduction reduction;
  std::vector<Lane> lanes;
  Reg variable;
  Ex count;
  std::string sentence;  ///< For the overflow of an Int sum.
};

/// Finds the first `variable`, from 0 below `count`, whose `value` is the least or the greatest.
/// A NaN is never better than another value, and one at site 0 is never replaced.
struct MapArg {
  bool minimum;
  Reg best;        ///< Already defined. Its carrier, Real or Int, is that of the comparison.
  Reg best_index;  ///< Already defined, as −1, which it stays when there are no sites.
  Reg flag;        ///< A Bool register for the statement's own use.
  Reg variable;
  Ex count;
  Ex value;
};

/// Int arithmetic that fails when its exact answer leaves the carrier. Where a guard is present and
/// false, the answer wraps instead.
struct Ring {
  RingOp op;
  Reg reg;
  Ex left;
  Ex right;
  std::optional<Ex> guard;
  std::string sentence;
  FailCode code = FailCode::IntRange;
  bool declare = true;  ///< When false, `reg` is already defined, and may be an operand.
};

/// Defines an Int register as ⌊value⌋. For a NaN, an infinity or a number beyond the Int carrier it
/// fails with `FloorRange`; where a guard is present and false, it gives 0 instead.
struct Floor {
  Reg reg;
  Ex value;
  std::optional<Ex> guard;
  std::string sentence;
};

/// Repeats the body until a `Break`, of which it holds at least one.
struct Loop {
  Block body;
};

/// Leaves the innermost `Loop`. Only `If`s stand between the two.
struct Break {};

struct If {
  Ex condition;
  Block then;
  Block otherwise;
};

/// Fails unless the condition holds, or a guard is present and false.
struct Check {
  FailCode code;
  Ex condition;
  std::optional<Ex> guard;
  std::string sentence;
};

/// Defines four Real registers as the linear channels and the alpha of the colour that
/// `cmap::from_oklch` computes, with alpha 1.0.
struct Color {
  Ex lightness;
  Ex chroma;
  Ex hue;  ///< In degrees.
  std::array<Reg, 4> channels;
};

/// Writes the `Scalar`, `Bool`, `Comp` or `OutPresent` part of a written port; the value has that
/// part's carrier. A single truth may be written through `Bool`, or as 0.0 or 1.0 through `Scalar`.
struct PortSet {
  Slot slot;
  PortPart part;
  std::uint32_t component;  ///< 0 except for `Comp`.
  Ex value;
};

/// Writes one sample of a written field. It is the only way to write a Bool plane, which receives
/// 1 for a Real that is not zero and 0 otherwise.
struct OutStore {
  Slot slot;
  std::uint32_t component;
  Ex index;
  Ex value;
};

/// Copies the first `count` samples of a plane into a written field's plane of the same carrier.
struct OutCopy {
  Slot slot;
  std::uint32_t component;
  Ex source;
  Ex count;
};

/// Ends a step whose guard is false, before it has written anything. A host must be able to tell
/// this from reaching the end of the body. It stands outside every loop.
struct Return {};

}  // namespace stmt

using StmtVariant =
    std::variant<stmt::Let, stmt::Assign, stmt::Alloc, stmt::Free, stmt::RealTable, stmt::IntTable,
                 stmt::Store, stmt::Copy, stmt::For, stmt::MapFor, stmt::MapBox, stmt::MapReduce,
                 stmt::MapArg, stmt::Ring, stmt::Floor, stmt::Loop, stmt::Break, stmt::If,
                 stmt::Check, stmt::Color, stmt::PortSet, stmt::OutStore, stmt::OutCopy,
                 stmt::Return>;

/// Any statement. It nests by value, and each of the forms above converts to it.
struct Stmt : StmtVariant {
  using StmtVariant::StmtVariant;

  // Out of line, so that each user does not compile the visits of 24 alternatives.
  Stmt(const Stmt&);
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(const Stmt&);
  Stmt& operator=(Stmt&&) noexcept;
  ~Stmt();

  /// The statement, when it has the form `Form`: `statement.as<stmt::If>()`.
  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(this);
  }

  template <class Form>
  Form* as() {
    return std::get_if<Form>(this);
  }
};

}  // namespace sorvel::kernel::lower
