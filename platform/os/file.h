// Whole-file reading and safe writing. A failure is the system's own words, such as "No such file
// or directory", for the caller to put behind the path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/function_ref.h"
#include "base/result.h"

namespace platform::os {

/// The system's words for the current `errno`.
base::Failure last_error();

/// An open file descriptor, closed when it is destroyed.
class File {
 public:
  /// Opens with the flags of open(2). A path that holds a NUL is refused.
  static Result<File> open(const std::string& path, int flags);

  /// Creates `path` for reading and writing, after removing whatever had that name, so that no
  /// link is followed.
  static Result<File> create_exclusive(const std::string& path);

  explicit File(int descriptor) : descriptor_(descriptor) {}
  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  File& operator=(File&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  ~File();

  int descriptor() const { return descriptor_; }

  /// Closes now, and reports a write that failed late.
  Result<> close();

 private:
  int descriptor_;
};

/// Everything up to the end of the input.
Result<std::string> read_all(int descriptor);
Result<> write_all(int descriptor, std::string_view bytes);

/// How `write_all_or_closed` ended.
enum class Delivery : bool { Written, Closed };

/// As `write_all`, but when the reader of a pipe has closed it, that is told as `Closed`, and the
/// signal that would end the process is taken back. The rest of the process keeps the signal.
Result<Delivery> write_all_or_closed(int descriptor, std::string_view bytes);

/// Fills `into` with the bytes from `offset` on, and fails if the file ends first.
Result<> read_at(int descriptor, std::size_t offset, std::span<std::byte> into);

/// Fails for a directory, and before reading a byte for anything else that is not a regular file:
/// a pipe, a device or a socket might make its reader wait forever or never reach an end.
Result<std::string> read_file(const std::string& path);

/// The bytes of a file, which must be valid UTF-8.
Result<std::string> read_text(const std::string& path);
Result<std::string> read_text(int descriptor);

/// Whether `path` is a device, a pipe or a socket: what it names takes the bytes written into it,
/// and a rename would put a file in its place.
bool takes_bytes_in_place(const std::string& path);

/// Opens `path` for writing as it stands, and closes it after `write` has filled it.
Result<> write_in_place(const std::string& path, base::FunctionRef<Result<>(int)> write);

/// Gives `path` new contents by writing `temporary`, syncing and renaming, so that a failure or a
/// crash leaves the old file whole. The permissions of an existing file are kept. A device or a
/// pipe is written in place.
Result<> replace_file(const std::string& path, const std::string& temporary,
                      std::string_view bytes);

/// The same, for contents that `write` puts into the descriptor it is given.
Result<> replace_file_with(const std::string& path, const std::string& temporary,
                           base::FunctionRef<Result<>(int)> write);

}  // namespace platform::os
