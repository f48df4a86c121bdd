// Reads a checkpoint back. The file is not trusted: whatever comes out of it is a value that a run
// could have made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "sorvel-eval/data/checkpoint.h"

namespace sorvel_eval::data::checkpoint {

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
  /// The ports whose data have no checksum to be checked against: a file written before
  /// checkpoints held one.
  std::vector<std::string> unchecked;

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
