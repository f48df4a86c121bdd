// Fuses a loop that fills scratch planes into the one loop after it that reads them, site by site,
// so that each sample goes from one to the other in a register and the planes are never made.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// How a reduction takes in the sites of its producer. Its order keeps its loop scalar.
enum class Reductions : std::uint8_t {
  Fused,  ///< Site by site, in the producer's loop.
  /// A tile at a time, which the producer fills in a loop of its own. A back end that vectorises
  /// wants this: the producer runs in vector lanes, and the tile stays in a near cache. Where the
  /// pair is the only loop in the body of a counted loop that does not fail by site, it is fused
  /// instead, for such a back end jams that loop and runs neighbouring sites of it side by side,
  /// each reduction in a vector lane of its own.
  Tiled,
};

/// For the back ends that run one site at a time, before `make_serial`.
///
/// The producer is a `MapFor` or a `MapBox` that stores scratch planes at its own site. The
/// consumer is the first statement after it that reads them: a `MapFor`, a `MapReduce` or a
/// `MapArg` over the same count, or a `MapBox` over the same box as a `MapBox` producer, which
/// reads each only at its own site, and after which nothing reads them. A box loop reads at its
/// own site where it works out the row-major position of its own coordinates in that box, as a
/// derived field read at `[i, j]` by an update over the same box does. A check whose condition
/// the ranges of its operands prove, as those of a read by `mod` of the field's extent are, fails
/// nowhere, and so does a checked operation whose answer they keep in the carrier. The statements
/// between the two go before the producer; so may loops, before a consumer that stays a map form
/// and after which no loop reads the planes, where they read nothing that the producer works out
/// or stores and store nothing that it reads, as the derived fields of the other writes of a batch
/// do. A pair is fused only when at
/// most one of the two can fail, and those statements cannot fail where the producer can, so the
/// first failure stays the first; or else when every failure of the producer is a check that holds
/// at all of its sites or at none, which then goes before it, where it has sites; or else, where
/// the producer fits in one tile and stores only its samples, when a loop over its sites that does
/// all of its work but the stores goes before it, and meets its failures first. A fused reduction
/// is spelled as serial loops. Only a `MapReduce` is tiled, and only over a producer that does not
/// fit in one tile, where its lanes read their site only through the producer's planes; its tile
/// is a strip of sites, or a row of a box of several axes.
///
/// Where loops after the consumer read the planes too, each of them a `MapFor`, a `MapReduce` or a
/// `MapArg` over the same count that reads them only at its own site, the producer runs once for
/// all of them: each reader's work follows the producer's at each site, in the readers' order,
/// each reduction in its own accumulator and so in its own order. A `MapFor` among them adds the
/// planes that it stores at its site to those that the readers after it may read. The statements
/// between the readers that read what an earlier reader works out follow the fused loop, and the
/// others go before it, and neither kind may fail; at most one of the readers can fail, and none
/// after a statement that follows the loop and can fail, so the first failure stays the first.
/// The producer's own failures are met first as for a pair. Such a group is not tiled: on a back
/// end that tiles, a producer of more than a tile's sites that a map form among the readers reads
/// keeps its planes; where every reader is a reduction, the one walk folds each sample into each
/// of them, reading the field once and storing nothing.
///
/// Producers of the same count that follow one another, with only allocations and definitions
/// between them, none of which can fail, as the masks of several selections of one field do, are
/// taken as one, whose samples the readers of all of them take in one walk, where that group
/// fuses whole. A truth read from a plane that a producer fills with a truth as a Real is the
/// truth itself, in a register.
///
/// A reduction over a producer of at most `unrolled_sites` sites, known before the run, is neither
/// fused nor tiled but written out: a copy of the producer's body for each site, each sample in a
/// register of its own, and then a copy of the reduction's work for each site, in site order. The
/// work keeps its order, so this needs none of the conditions on failures above.
///
/// Planes that the loops of several clauses store, each at its site's position in the field, are
/// never made either, when the statement after the last of those loops is a `MapFor` over the
/// field's sites that only defines registers and stores at its own site, and cannot fail: each
/// clause's loop does that work at its own sites.
void fuse_sites(Unit& unit, Reductions reductions);

}  // namespace sorvel::kernel::lower
