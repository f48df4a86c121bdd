// Output files that appear whole or not at all: each is written under a hidden name beside its
// place, and then renamed. A hidden file never outlives its process for long: a signal that ends
// the process removes those that exist, and a later run removes those of a process that was killed.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/function_ref.h"
#include "base/result.h"
#include "platform/os/file.h"

namespace platform::os {

/// Makes the directories that `path` lies in, where they are missing. A failure is a sentence.
Result<> make_parent_directories(const std::string& path);

/// `.name.1234.suffix` in the directory of `path`. The process id keeps two runs apart.
std::string hidden_beside(const std::string& path, std::string_view suffix);

/// Removes, from `folder`, each hidden file of `hidden_beside` whose process has ended and whose
/// destination's name `destined` accepts: what a run that was killed while it wrote left behind.
void remove_abandoned(const std::string& folder,
                      base::FunctionRef<bool(std::string_view name)> destined);

/// Removes every draft that exists now. It may be called from a signal handler, as the signal is
/// about to end the process.
void remove_drafts();

/// A hidden file, which is removed with this object unless it has been placed. A failure is the
/// system's own words.
class Draft {
 public:
  static Result<Draft> create(std::string path);

  Draft(Draft&& other) noexcept
      : path_(std::exchange(other.path_, {})),
        file_(std::move(other.file_)),
        listing_(std::exchange(other.listing_, -1)) {}
  ~Draft();

  const std::string& path() const { return path_; }
  File& file() { return file_; }

  /// Renames it to `destination`, replacing what is there, or copies it into a device or a pipe.
  /// Close the file first, to learn of a write that failed late.
  Result<> place(const std::string& destination);

 private:
  Draft(std::string path, File file, int listing)
      : path_(std::move(path)), file_(std::move(file)), listing_(listing) {}

  std::string path_;  ///< Empty once there is nothing to remove.
  File file_;
  int listing_;  ///< Its place among the drafts that `remove_drafts` knows of, or -1.
};

}  // namespace platform::os
