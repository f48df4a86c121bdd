// The data files that a document's `load`s read, polled for changes: each change stamps a port
// with the count of changes, so that what reads the file is computed again without a reload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os/watch.h"
#include "sorvel/graph/records.h"
#include "vistrel/session/vocabulary.h"

namespace vistrel::session {

struct WatchedFile {
  std::string path;
  std::string port;  ///< Which it stamps with the count of changes.
  Instant next_check;
  std::optional<platform::os::Fingerprint> fingerprint;
  std::uint64_t changes = 0;
};

class DataWatches {
 public:
  /// A file that was watched before keeps what was seen of it.
  void follow(std::span<const sorvel::graph::LoadDecl> loads, Instant now);

  /// Looks at each file whose check is due, and commits the stamp of each that changed.
  void poll(Instant now, Evaluator& evaluator);

  std::optional<Instant> next_due() const;

 private:
  std::vector<WatchedFile> files_;
};

}  // namespace vistrel::session
