// Gives a counted loop whose passes each apply one fixed operation to one register its closed
// form, so that a fold as long as its data says, as one that halves a number as often as a cell's
// neighbours spell, leaves no loop inside the site loop around it.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// A `For` from 0 whose body changes one Int register alone, by one operation whose other operand
/// is a constant, and defines nothing else but registers of its own, takes the value of that many
/// passes at once. It gives every count the loop's value, a count of 0 or below too, and fails
/// where and only where some pass of the loop would, with that pass's sentence:
///
/// - a quotient rounded down by c above 0, m times over, is the quotient by c^m, since each pass
///   rounds down what the pass before rounded down; by a power of two it is a shift right by the
///   count times the power, at most 63, which rounds down alike, and by another c a division by
///   c^m read from a table, or 0 or −1 by the dividend's sign where c^m passes every Int;
/// - a checked sum or difference with c is one with c·m where the loop's greatest count keeps c·m
///   within the Int range: the passes' values then move one way, so some pass leaves the range
///   exactly where the last would;
/// - a checked product by 1 never fails and changes nothing, one by 0 is 0 after a pass, one by −1
///   turns the sign at each pass and fails after one on the least Int alone, and one by any other
///   c, outside the arm of a choice, is x·c^m by a power read from a table: each pass's product
///   lies at least as far from 0 as the one before, so some pass leaves the Int range exactly
///   where the exact x·c^m does.
///
/// Any other loop stays as it is.
void close_folds(Unit& unit);

}  // namespace sorvel::kernel::lower
