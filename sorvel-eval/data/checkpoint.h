// Checkpoints: the ports of a run at one moment and the rows of its series so far, in an HDF5 file
// from which they come back exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/data/trace.h"

namespace sorvel_eval::data::checkpoint {

/// One port.
struct Member {
  std::string name;
  Value value;
  /// The document states the port's fiber, so a field of any fiber is held, leaf by leaf.
  bool stated = false;
};

struct Contents {
  std::span<const Member> members;  ///< In the document's order.
  std::span<const trace::Series> series{};
  std::optional<std::size_t> last_fired{};  ///< `schedule::Schedule::last_fired`.
};

/// SHA-256 of a port's value, which comes out the same for the value that was written and the
/// value that is read back: it tells a damaged file from a sound one.
std::string checksum(const Value& value);

/// Refuses, without writing, a value that no checkpoint can hold and names that would clash, also
/// those of series that have no rows yet.
Result<> check_contents(const Contents& contents);

/// A failure leaves whatever was at `path` whole.
Result<> write_hdf5_checkpoint(const std::string& path, const provenance::Provenance& provenance,
                               const Contents& contents);

}  // namespace sorvel_eval::data::checkpoint
