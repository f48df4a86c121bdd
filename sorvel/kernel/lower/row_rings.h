// What the middle of a row knows of the Ints that its checked ring operations work out, and the
// flag that it raises in place of the checks that this lets go. Where each operand lies in a span
// that keeps the exact answer in the carrier, the operation needs no check; a sample of a field is
// only taken to lie in its span, and is tested with the others at the end of the middle. Where it
// may leave the carrier, or a check only stops the run, the middle raises the row's flag, and the
// row's split then runs the middle again checked (`split_rows`).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/row_facts.h"
#include "sorvel/kernel/lower/sample_bounds.h"

namespace sorvel::kernel::lower {

/// What a span of the middle of a row rests on, from the firmest.
enum class Basis : std::uint8_t {
  Known,    ///< Constants, tables and the row's own coordinates.
  Planes,   ///< Samples of ports' planes, which the host tests before the middle runs.
  Samples,  ///< Other samples, which the middle tests as it runs.
};

/// `least <= value <= greatest`, which an Int of the middle of a row is known to hold. A sample of
/// a field is only taken to lie in its span: until a test of it raises the row's flag where it does
/// not, the span is `assumed`.
struct Span {
  std::int64_t least = 0;
  std::int64_t greatest = 0;
  bool assumed = false;
  /// The port's plane that the sample was read from, whose samples the host tests all at once.
  std::optional<ex::Port> plane{};
  Basis basis = Basis::Known;
};

using Spans = std::unordered_map<Reg, Span>;

/// Whether the exact answer of `left op right` leaves the carrier, given its wrapped one.
Ex overflows(Builder& build, RingOp op, Ex left, Ex right, Ex wrapped);

class RowRings {
 public:
  /// Without `may_flag`, every check stays in the middle where it stands.
  RowRings(Unit& unit, const PortRegisters& ports, const PlaneSpans& planes, bool may_flag)
      : unit_(unit), ports_(ports), planes_(planes), build_(unit), may_flag_(may_flag) {}

  bool may_flag() const { return may_flag_; }
  /// Whether the middle raises the row's flag anywhere.
  bool flagged() const { return flagged_; }
  /// Leaves every check in the middle from here on, and forgets every flag raised and span known.
  void give_up();

  std::optional<Span> span_of(Ex expression) const;
  void keep_span(Reg reg, const std::optional<Span>& span);
  void forget_span(Reg reg) { spans_.erase(reg); }
  void forget_spans() { spans_.clear(); }
  /// What a branch or a loop learns holds in it alone: the walk keeps the spans before it, and
  /// takes them back after.
  Spans spans() const { return spans_; }
  void take_back(Spans spans) { spans_ = std::move(spans); }

  /// The value with each comparison that the spans of its operands decide, in a test or in the
  /// choice of a `Sel`, taken as decided, and a remainder by a constant that the span of its
  /// dividend lets go without a division, as `index_ranges` takes it. A span that is assumed
  /// decides only where it can be tested: a sample of a port's plane, which the middle then runs
  /// only where the host found all of that plane's samples in their span.
  Ex decided(Ex value);

  /// The span of the exact answer of the ring operation, where it cannot leave the carrier.
  std::optional<Span> ring_span(const stmt::Ring& ring) const;

  /// Gathers the samples that the ring operation reads into the row's test of them, which raises
  /// the flag after the middle where one left its span, and so leaves the row to the checked
  /// middle, which meets any failure that it brings about. The samples are joined bit by bit and
  /// tested once, which is all that the vectorised middle pays for its sums. A sample of a port's
  /// plane costs the middle nothing: the row raises the flag before it where the host found a
  /// sample of that plane outside the span.
  void test_samples(const stmt::Ring& ring, Block& out);

  /// Whether the middle raises the row's flag in place of the check, whose condition it takes as
  /// `condition`: where a failure of it only stops the run, as nothing reads or writes memory by
  /// what it rules out, and where it tests a site read along an axis that has sites, since the
  /// read's clamp keeps it inside the box whatever the check finds.
  bool flags(const stmt::Check& check, Ex condition) const;

  /// Whether the exact answer of the ring operation leaves the carrier, given its wrapped one.
  Ex overflows(const stmt::Ring& ring, Ex wrapped);

  /// Raises the row's flag where `failure` holds under the guard.
  void flag(Ex failure, const std::optional<Ex>& guard, Block& out);

  /// Appends to `parts` what comes before a flagged middle: the flag, raised where a plane that it
  /// reads has a sample outside the span, and the samples' test.
  void open(Block& parts);
  /// The middle, to run only where the planes that it takes to be bounded are, where it decided a
  /// comparison from the span of their samples, such as the test of a place in a table; a sample
  /// outside its span leaves the row to the checked middle.
  Stmt where_bounded(Stmt middle);
  /// Appends to `parts` what comes after a flagged middle: the test of its samples, and `again`
  /// where the flag is raised.
  void close(Block again, Block& parts);

 private:
  /// The port's plane that a plane expression names, as the lowering reads it before its loops.
  std::optional<ex::Port> port_plane(Ex plane) const;
  /// The span of a remainder by a constant above 0, from its dividend's where that is known.
  std::optional<Span> remainder_span(const ex::Bin& remainder) const;
  /// How the remainder is had without a division, from its dividend's span where it stands.
  Turns turns_of(const ex::Bin& remainder) const;
  /// The remainder as the dividend, less the divisor once, or a choice between them, where the
  /// dividend's span allows it, and as it is otherwise.
  Ex without_division(Ex value, const ex::Bin& remainder);
  /// Whether the comparison holds of every pair of values in the spans of its operands, or fails
  /// of every one; nothing where the spans do not tell, or cannot be relied on.
  std::optional<bool> compared(BOp op, Ex left, Ex right);
  /// Whether a decision may rest on the span: one that is known, or one that rests on ports'
  /// planes, whose test the row then makes before the middle.
  bool relies_on(const Span& span);
  void test_plane(const ex::Port& plane);
  /// Tells the host the span that the plane's `PortPart::Bounded` tests.
  void record_bounded(const ex::Port& bounded);

  const Unit& unit_;
  const PortRegisters& ports_;
  const PlaneSpans& planes_;
  Builder build_;
  bool may_flag_;
  Spans spans_;  ///< Of the Ints of the middle that the walk has passed.
  /// A remainder that the middle has in a form without a division, and the turns that it took.
  struct Turned {
    ex::Bin remainder;
    Turns turns;
  };
  /// Each form in place of a remainder.
  std::unordered_map<Ex, Turned> turned_;
  std::optional<Reg> failed_;   ///< Whether a failure was seen in the middle.
  std::optional<Reg> samples_;  ///< The middle's samples, each lifted by `sample_bound`, joined.
  std::vector<ex::Port> bounded_planes_;  ///< Whether each plane that the middle reads is bounded.
  bool flagged_ = false;
  bool decided_by_planes_ = false;  ///< Some comparison was decided from a plane's span.
};

}  // namespace sorvel::kernel::lower
