// Runs a scan in the walk of the loop after it that reads each partial at its own pass, so that the
// partial passes from one to the other in a register, and is stored only where something else
// reads it.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Whether a target's compiler runs the neighbouring passes of a loop side by side.
enum class Lanes : std::uint8_t {
  None,
  Vectors,  ///< In vector lanes, where no pass carries a value to the next.
};

/// The unit must be in the serial form that `make_serial` gives, after `index_ranges` has made
/// plain what the ranges prove. A scan here is a `For` whose body stores to one scratch plane, once
/// a pass, what a register defined before it holds, and otherwise only defines registers and adds
/// to that register at its top level, with nothing that can fail: as the copy of a running count
/// does where the planes lie in their spans. Where the next loop of its block walks the same passes
/// and reads the plane only at a position one or none past its own pass (the partial before or
/// after the scan's pass there, as `fold` keeps the start first), the two become one loop: each
/// pass does the scan's pass, then the reader's, with the partial from the register. The reader
/// may fail, since the scan cannot. The plane stays, with its stores, only where something else
/// reads it. The statements between, which only define registers, allocate or check and read
/// nothing that the scan writes, go before the joined loop.
///
/// A process of more than one thread shares the reader's sites out over its threads, beside a scan
/// that runs in parts or once, so there the loops stay apart, but where the scan's partial is a
/// Real that it works out by arithmetic, which keeps one thread wherever it walks, and the reader
/// is light: it calls no function of the library but the extremes, and divides no Real and takes
/// no root. Each of the reader's shares apart would first take the partials that the scan's thread
/// has just stored, from that thread's cache, and so save less than the walk beside the scan. The
/// loops stay apart too where the target runs a loop's passes in vector `lanes` and the reader
/// divides Reals or takes a square root: its own loop takes those a vector at a time, which the
/// walk of the scan would take one by one.
void walk_scans_with_readers(Unit& unit, Lanes lanes);

}  // namespace sorvel::kernel::lower
