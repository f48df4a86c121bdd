// The registers that a unit sets only to choices among values of known ranges, as the accumulator
// of a fold that keeps the place of a candidate, and the values that each may take.
#pragma once

#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// The registers that the unit defines once and then sets only to choices among themselves,
/// their copies, constants and registers that are never changed, as the accumulator of a fold
/// that keeps the place of a candidate does: each holds only values in the hull of those. By
/// register, the registers whose values it may take; `constants`, the hull of the constants.
struct HullSources {
  std::vector<Reg> registers;
  MaybeRange constants;
};

/// Finds such registers in a unit, each with its sources.
class Hulls {
 public:
  explicit Hulls(const Unit& unit);

  const std::unordered_map<Reg, HullSources>& sources() const { return sources_; }

 private:
  /// Takes in the values that `value` may give `reg`, where it is such a choice.
  bool gather(Ex value, Reg reg, HullSources& found);

  const Unit& unit_;
  std::unordered_map<Reg, std::vector<Ex>> lets_;
  std::unordered_map<Reg, std::vector<Ex>> assigned_;
  std::unordered_map<Reg, HullSources> sources_;
  RegSet followed_;  ///< The registers read through, for the register whose values are gathered.
};

}  // namespace sorvel::kernel::lower
