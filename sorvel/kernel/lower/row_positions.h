// The row-major positions of the reads of two axes or more in the middle of a row, as the position
// of the row's site where the loop's variable is 0, worked out once before the row, plus the read's
// offset from its site, worked out once for the call, plus the variable; so the reads of one field
// share the row's position, and a back end steps it along the row (`Positions::FromRowBase`).
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/row_facts.h"

namespace sorvel::kernel::lower {

/// The offsets of reads from their sites that the middles of rows add to a row's position, each
/// worked out once for the call, before the statement of the unit's body that holds the rows.
struct CallOffsets {
  std::vector<int> writes;                ///< By register: how many statements write it.
  std::unordered_set<Reg> constants;      ///< Written once, by a `Let` of the body before here.
  std::unordered_map<Ex, Reg> registers;  ///< By offset.
  Block lets;                             ///< Of the offsets that are not placed yet.
};

class RowPositions {
 public:
  /// Without `offsets`, the middle works out each position as its read states it.
  RowPositions(Unit& unit, RowFacts& learned, Reg variable, CallOffsets* offsets)
      : build_(unit), unit_(unit), learned_(learned), variable_(variable), offsets_(offsets) {}

  /// A `Let`'s value in the middle, as the row-major position of a read of two axes or more, from
  /// the row's base where the call's offsets are asked for.
  Ex from_row_base(Ex value, const Forms& forms);

  /// The `Let`s of the rows' positions, which come before the row.
  Block take_bases() { return std::move(row_bases_); }

 private:
  /// A position that the middle works out: `row + delta`, plus the loop's variable where it
  /// `moves`. The delta reads only constants and the call's constants.
  struct Position {
    Ex row;
    Ex delta;
    bool moves = false;
  };

  /// Sums, differences and products by strides of the loop's variable plus a constant, of values
  /// that do not change along the row, and of constants.
  std::optional<Position> position(Ex expression, const Forms& forms);

  /// The factor that a position stands for where it holds one value for the call.
  std::optional<Ex> stride(const Position& factor) const;

  /// `left op right`, or what it comes to where an operand is 0 or 1, or both are constants.
  Ex folded(BOp op, Ex left, Ex right);

  /// The register of the row's position where the loop's variable is 0, defined before the row.
  Reg row_base(Ex row);

  /// The register of a read's offset from its site, defined once for the call.
  Reg call_offset(Ex delta);

  Builder build_;
  const Unit& unit_;
  RowFacts& learned_;
  Reg variable_;
  CallOffsets* offsets_;
  std::unordered_map<Ex, Reg> row_positions_;  ///< The registers of `row_bases_`, by value.
  Block row_bases_;                            ///< Defined before the row.
};

}  // namespace sorvel::kernel::lower
