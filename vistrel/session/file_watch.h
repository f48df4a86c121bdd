// Following the document, the plans and the documents that it uses: the system's watch tells of
// the first two, and the used documents are polled by their fingerprints. A text is read once the
// files have held still for a short moment, as an editor that writes a file in place leaves it half
// written for a while.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/os/watch.h"
#include "sorvel/graph/workspace/workspace.h"
#include "vistrel/session/vocabulary.h"

namespace vistrel::session {

class FileWatch {
 public:
  /// `paths` are the document's and the plans'. The files are followed by polling alone when the
  /// system's watch cannot start, and the failure says why.
  Result<> start(Clock clock, std::vector<std::string> paths, std::shared_ptr<Waker> waker);

  /// The documents that a load used, and those that it asked for and that were not found, as they
  /// are now: a print that changes, as when such a file appears, calls for a load.
  void follow(const sorvel::graph::workspace::Workspace& workspace);

  /// Takes the files' prints as they are now, as a read of them begins.
  void look();

  /// Looks, and has the files read once they have held still.
  void look_again();

  /// Whether the files are to be read at `now`: they held still since the last look.
  bool due(Instant now);

  /// After a read: false, with another look due, when the files changed while they were read.
  bool held_still();

  bool used_documents_changed() const;

  /// When `due` next needs asking.
  std::optional<Instant> next_due() const;

 private:
  using Print = std::optional<platform::os::Fingerprint>;

  /// Of `paths_` and then the used documents.
  std::vector<Print> prints() const;

  Clock clock_;
  std::vector<std::string> paths_;
  std::unique_ptr<platform::os::DirectoryWatch> watcher_;
  std::vector<std::pair<std::string, Print>> used_documents_;
  Instant next_poll_{};
  /// The prints as last looked at, and when the files are read unless they change again before.
  std::vector<Print> looked_;
  std::optional<Instant> read_due_;
};

}  // namespace vistrel::session
