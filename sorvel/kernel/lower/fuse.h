// Fuses a loop that fills scratch planes into the one loop after it that reads them, site by site,
// so that each sample goes from one to the other in a register and the planes are never made.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Which loops take in the sites of a producer.
enum class Consumers : std::uint8_t {
  /// Only a `MapFor`. A back end that vectorises wants this: a reduction keeps its order, and so
  /// its loop scalar, while a producer kept apart from it runs in vector lanes.
  Maps,
  MapsAndReductions,  ///< A `MapReduce` or a `MapArg` too.
};

/// For the back ends that run one site at a time, before `make_serial`.
///
/// The producer is a `MapFor` or a `MapBox` that stores scratch planes at its own site. The
/// consumer is the first statement after it that reads them: one of `consumers` over the same
/// count, which reads each only at its own site, and after which nothing reads them. The statements
/// between the two go before the producer. A pair is fused only when at most one of the two can
/// fail, and those statements cannot fail where the producer can, so the first failure stays the
/// first. A fused reduction is spelled as serial loops.
void fuse_sites(Unit& unit, Consumers consumers);

}  // namespace sorvel::kernel::lower
