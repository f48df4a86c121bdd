// Works out the range of each Int register from the bounds of the loops that it is computed in,
// and drops the divisions and the tests that those ranges decide.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

/// What a target holds an Int in, as far as the ranges of its samples go.
enum class IntCarrier : std::uint8_t {
  Unstated,      ///< A width that the ranges do not rely on.
  SixtyFourBit,  ///< Every Int of 64 bits, and no other.
};

/// How a target's compiler takes the quotient and the remainder by a power of two that `div` and
/// `mod` round down.
enum class Floors : std::uint8_t {
  AsDecided,  ///< As the ranges leave them, each correction of a negative remainder decided.
  /// As a shift and a mask, which it finds from the correction as written; a correction kept so
  /// costs nothing where the ranges prove that it never applies, and its plain quotient would.
  /// By any other constant, of an Int that the ranges show at least 0, as unsigned (`UDiv`,
  /// `URem`), which spares the correction of the sign that a signed quotient by a constant takes.
  Shifted,
};

/// The last pass for every target. A loop gives its variable the range from the least of its lower
/// bound to below the greatest of its upper one, and a map form its variables, coordinates and
/// position theirs; a register defined once and never changed takes the range of its value, or of
/// a checked operation's exact answer, a quotient by a constant above 0 that of its dividend
/// divided, the floor of a Real on a carrier of 64 bits a whole number that a double holds below
/// 2⁶³, so that its neighbours `k + 1` add plainly, and a selection whose test the ranges decide
/// that of its chosen arm; one that they do not decide takes both arms', each bounded by the test
/// where it compares that arm, or what the arm adds a constant to, with a constant, as the wrap of
/// a remainder does. A register that
/// a fold's `Loop` carries from pass to pass (defined before the loop in the same block, and
/// changed only by assignments at the top of its body) takes its definition's range widened by
/// what each pass assigns it, over as many passes as an unguarded check of a count that starts at
/// 0 and rises by one each pass allows, as `max_iter` does, or until a pass widens nothing; those
/// that still widen past a bounded number of passes take none. Where the ranges show that the
/// loop's guard breaks it by some pass, walked pass by pass from those definitions, each narrowed
/// by the guard where the loop goes on, as a value at least 0 divided by ten at each pass reaches
/// 0 within as many passes as it has digits, they take the hull of what those passes carry, and a
/// check of the body that holds at every one of them, as a `max_iter` beyond the last, goes. Past
/// a guard of such a loop its test is known false, until the body changes a register that the test
/// narrowed, so that a quotient or a remainder of a positive value needs no correction there. A
/// register defined once and then set only to choices among itself, its copies, constants and
/// registers never changed, as the place that an argmax keeps, takes the hull of their ranges where
/// they are defined, and a clamp of a position read from it, changed where it is defined alone, the
/// range of each change. Then:
///
/// - a remainder by a constant n above 0 of a dividend that lies within (−n, n) is the dividend,
///   one within [n, 2n) is `x − n`, and one within (−n, 2n) is `x ≥ n ? x − n : x`, with no
///   division, unless n is a power of two;
/// - a selection whose test the ranges decide is its chosen arm; so is a selection between the two
///   sides of a comparison, as a clamp or a least or greatest makes, that is decided but where they
///   are equal;
/// - a comparison that the ranges decide is its answer anywhere, and so is one of two sides that
///   add constants to one expression of registers that never change, as the sites of a block of
///   neighbouring sites are, where the ranges show that neither side wraps; the least or the
///   greatest Int of the carrier lies beyond every Int of 32 bits;
/// - a read of a truth that a register defined once holds is that truth, and `and`, `or`, `not`
///   and a selection fold where a truth that they read is known, as in an edge of a row whose
///   constant bounds decide its tests of the rim;
/// - a check whose condition the ranges prove goes, and so does one whose guard is false; so does
///   the raise of a row's flag by such a condition, which leaves the flag as it was, so that a
///   loop whose checks the ranges all prove raises nothing, and a branch left with empty arms;
/// - a checked operation whose exact answer the ranges of its operands keep within the carrier is
///   the plain one. A checked product by a constant c lies among the multiples of c that the
///   carrier holds, for the checks under its own guard, so `3 * x + 1` checks the product alone.
///
/// In the arm of a branch on whether a single value lies in its span, the value lies there, and
/// what the body worked out from it before the branch is worked out again from its definitions.
///
/// A sample of an Int plane that nothing else bounds holds some Int of its carrier, where the
/// target tells that carrier's width, and a quotient that `div` rounds down lies between the ends
/// of its dividend's range rounded down: a remainder, a quotient by a constant above 1 or a sum of
/// a few such values then has a range of its own, as the shares of a sandpile's neighbours do. The
/// test by which the middle of a row raises its flag where such a sum wrapped is then false.
///
/// Every value stays what it was, so the answers and the first failure do too.
void index_ranges(Unit& unit, IntCarrier carrier, Floors floors = Floors::AsDecided);

/// What the same ranges show cannot fail wherever it stands.
struct Unfailing {
  std::unordered_set<Ex> checks;  ///< The conditions of checks, under their guards.
  RegSet rings;  ///< The registers of checked operations whose exact answers the carrier holds.
};

/// What cannot fail, found without a change to the unit: a loop that reads a field only at
/// positions whose range it keeps, as a `mod` by the field's extent or a clamp does, or under an
/// `if` that keeps the read off the rim, cannot fail by its checks, which the passes before this
/// one still take as the marks of the reads that they split.
Unfailing unfailing(Unit& unit);

}  // namespace sorvel::kernel::lower
