// What the checks of a row's body teach of the coordinates that it reads, and the comparisons
// that this decides in the middle of the row, apart from its rim. The row's split (`split_rows`)
// learns the facts from a walk of the checked body, and then asks them of the middle's body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The variable of a loop of constant bounds in a row's body, as a window about the row's site is
/// walked, and the values that it takes.
struct Window {
  Reg variable;
  std::int64_t least = 0;
  std::int64_t greatest = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

/// What a register holds at a point of a row's body.
struct Form {
  enum class Kind : std::uint8_t {
    Unknown,
    /// The loop's variable plus `offset`, plus `origin` where it has one, plus the window's
    /// variable where it has one.
    Offset,
    Invariant,  ///< `invariant`, which reads nothing that the loop writes.
    /// `invariant` plus `offset` plus the window's variable: a coordinate of a window about the
    /// site along an axis that does not change along the row.
    Across,
  };
  Kind kind = Kind::Unknown;
  std::int64_t offset = 0;
  Ex invariant{};
  std::optional<Window> window{};
  /// Of an offset, the coordinate where the loop's variable is 0, which reads nothing that the
  /// loop writes: the start of the axis where the loop counts its sites from 0, rather than walk
  /// its coordinates. Without it, that coordinate is 0.
  std::optional<Ex> origin{};

  static Form offset_by(std::int64_t offset) { return {Kind::Offset, offset}; }
  static Form of(Ex invariant) { return {Kind::Invariant, 0, invariant}; }
  static Form across(Ex invariant, const Window& window) {
    return {Kind::Across, 0, invariant, window};
  }
  bool is_known() const { return kind != Kind::Unknown; }
  /// Whether the form stands for a coordinate whose range a fact may state.
  bool is_coordinate() const { return kind == Kind::Offset || kind == Kind::Across; }
  /// Whether the form moves along the row, by the loop's variable.
  bool moves() const { return kind == Kind::Offset; }
  /// The least and the greatest of the form's offset from the loop's variable, or from its
  /// invariant, as its window's variable goes through its values.
  std::int64_t least_offset() const { return offset + (window ? window->least : 0); }
  std::int64_t greatest_offset() const { return offset + (window ? window->greatest : 0); }
  friend bool operator==(const Form&, const Form&) = default;
};

/// `start <= coordinate <= end`, which a check or a clamp states and the middle of a row takes as
/// given. A clamp's side of a least or greatest has no bound on the other. A site check of an axis
/// that may have no sites states `has_sites` besides, a test that does not change along the row.
struct Fact {
  Form coordinate;
  std::optional<Ex> start;
  std::optional<Ex> end;
  std::optional<Ex> has_sites = std::nullopt;
  friend bool operator==(const Fact&, const Fact&) = default;
};

using Forms = std::vector<Form>;  ///< By register.

/// `coordinate == value`, which a row compares, and which the middle apart from the rim takes as
/// false, and a middle at an outer rim may take as true. A coordinate that moves along the row
/// meets the value at one site, which must lie outside the middle; one that does not move is tested
/// once for the row.
struct Exclusion {
  Form coordinate;
  Ex value;
  friend bool operator==(const Exclusion&, const Exclusion&) = default;
};

/// The registers that name a part of a port, as the lowering reads them once before its loops.
class PortRegisters {
 public:
  explicit PortRegisters(const Unit& unit);

  const ex::Port* part(Reg reg) const {
    auto found = parts_.find(reg);
    return found == parts_.end() ? nullptr : &found->second;
  }

  std::optional<Reg> reg(Slot slot, PortPart part, std::uint32_t axis) const {
    auto found = regs_.find(key({slot, part, axis}));
    return found == regs_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  static std::uint64_t key(const ex::Port& port);

  std::unordered_map<Reg, ex::Port> parts_;
  std::unordered_map<std::uint64_t, Reg> regs_;
};

/// The facts of one row: the range of each coordinate that its checks state, and the comparisons
/// for equality that its middle apart from the rim takes as false.
class RowFacts {
 public:
  /// `written` holds the registers that the loop's body writes at any depth.
  RowFacts(Unit& unit, const PortRegisters& ports, const stmt::For& loop,
           std::unordered_set<Reg> written);

  const std::vector<Fact>& facts() const { return facts_; }

  /// Whether each of `facts` decided something in a walk since `forget_uses`.
  const std::vector<bool>& uses() const { return used_; }
  void forget_uses() { std::fill(used_.begin(), used_.end(), false); }
  const std::vector<Exclusion>& exclusions() const { return exclusions_; }

  /// How the middle takes each comparison of `exclusions`, by its index there: as equal, as
  /// unequal, or as either; and those past the end of `taken`, as `rest` says.
  void take(std::vector<std::optional<bool>> taken, std::optional<bool> rest) {
    taken_ = std::move(taken);
    rest_ = rest;
  }

  /// Where nothing is known of any register that the body writes.
  Forms unknown_forms() const;

  Form form_of(Ex expression, const Forms& forms);
  Form ring_form(const stmt::Ring& ring, const Forms& forms);
  bool has_fact(const Form& coordinate) const;

  /// Learns the range that a check of a coordinate states.
  void learn(const stmt::Check& check, const Forms& forms);

  /// The expression with every comparison that the facts decide replaced by its answer.
  Ex simplified(Ex expression, const Forms& forms);

  /// The guard as the middle takes it, or none where it holds there.
  std::optional<Ex> simplified_guard(const std::optional<Ex>& guard, const Forms& forms);

 private:
  std::optional<std::int64_t> constant(const Form& form) const;
  std::optional<Form> offset_sum(BOp op, const Form& a, const Form& b) const;
  bool may_be_dividend(const Form& dividend, Ex divisor) const;
  std::optional<Ex> clamped(const ex::Sel& selection, const Forms& forms);
  void add_fact(const Fact& added);
  bool has_sites(Slot slot);
  /// What a fact's check states of a test that an axis has sites, or has none.
  std::optional<bool> stated_sites(Ex test);
  std::optional<bool> taken_equal(Ex a, Ex b, const Forms& forms);
  std::optional<bool> decided(BOp op, Ex a, Ex b, const Forms& forms);
  Ex simplified_part(Ex expression, const Forms& forms);

  const Unit& unit_;
  const PortRegisters& ports_;
  Builder build_;
  const stmt::For& loop_;
  std::unordered_set<Reg> written_;  ///< At any depth of the body, and the variable.
  /// The coordinate of the row's axis as its start plus the loop's variable, where the loop counts
  /// the axis's sites from 0 rather than walk its coordinates.
  std::optional<Ex> counted_;
  std::vector<Fact> facts_;
  std::vector<bool> used_;  ///< By fact.
  std::vector<Exclusion> exclusions_;
  std::vector<std::optional<bool>> taken_;  ///< Whether each of `exclusions_` is equal.
  std::optional<bool> rest_;                ///< The same, for those past the end of `taken_`.

  /// What each expression came to in a call of `simplified`, the one that `simplification` counts.
  struct Simplified {
    Ex result;
    std::uint32_t simplification = 0;
  };
  std::uint32_t simplification_ = 0;
  std::vector<Simplified> simplified_;  ///< By expression.
};

}  // namespace sorvel::kernel::lower
