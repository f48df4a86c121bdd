// Checkpoints: the ports of a run at one moment and the rows of its series so far, in an HDF5 file
// from which they come back exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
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

/// Refuses, without writing, a value that no checkpoint can hold and names that would clash, also
/// those of series that have no rows yet.
Result<> check_contents(const Contents& contents);

/// A failure leaves whatever was at `path` whole.
Result<> write_hdf5_checkpoint(const std::string& path, const provenance::Provenance& provenance,
                               const Contents& contents);

struct StoredSeries {
  std::string path;
  std::vector<std::string> names;
  std::vector<trace::Row> rows;
};

/// What a checkpoint holds. It keeps no file open.
struct Stored {
  provenance::Provenance provenance;
  std::vector<Member> members;
  /// In the order written. A file that states no `kinds` gives only those with rows, each with its
  /// names sorted.
  std::vector<StoredSeries> series;
  std::optional<std::size_t> last_fired;

  /// The series that was written under `path`, or null.
  const StoredSeries* series_at(std::string_view path) const;
};

/// What the restarted document expects a port to hold.
struct PortKind {
  bool text = false;
  std::optional<Elem> fiber{};
};

/// `read_literal` evaluates the source of a value that was held as a literal. `kind_of` is asked
/// only about the ports of a file that states no `kinds`. A refusal opens with `path`.
Result<Stored> read_hdf5_checkpoint(const std::string& path,
                                    base::FunctionRef<Result<Value>(std::string_view)> read_literal,
                                    base::FunctionRef<PortKind(std::string_view)> kind_of);

}  // namespace sorvel_eval::data::checkpoint
