// Makes each row's value of a derived field in the pass of the update's loop that reads it, so a
// field of one value a row, a sum or an extreme along the row, is never made whole.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends that run one site at a time, after `fuse_sites` and before `make_serial`.
///
/// The producer is a `MapBox` that stores scratch planes at its own site. The consumer is the
/// first statement after it that reads them: a `MapBox` over more axes, whose leading axes are
/// the producer's box, which reads each plane only at the row-major position of its own
/// coordinates on those axes, and after which nothing reads them. The two become one loop over
/// the producer's box, each pass working out its row's values and then running the consumer over
/// its other axes, which reads those values in registers; the planes are never made. Each row's
/// own work keeps its order, a sum along the row among it, and the consumer's sites keep theirs.
/// The statements between the two go before the joined loop: those that only define registers and
/// check, and loops that read nothing that the producer works out or stores and store nothing that
/// it reads, as the other writes of a batch do. So the producer may fail only where neither they
/// nor the consumer can, and the first failure stays the first. Where the consumer reads the planes
/// at another row, or its leading axes are not the producer's box, as a field of one value a column
/// read by a plate walked row by row, the two stay apart.
///
/// A back end whose compiler runs neighbouring rows side by side, each row's sum in a vector lane
/// of its own and in its own order, where the rows' loop holds that one loop alone, keeps such rows
/// apart from their update: `RowLoops::KeptApart` leaves a producer whose row runs a loop as it is,
/// since the sums side by side take less time than a wait of the threads between the loops.
enum class RowLoops : std::uint8_t { Joined, KeptApart };

void fuse_rows(Unit& unit, RowLoops loops);

}  // namespace sorvel::kernel::lower
