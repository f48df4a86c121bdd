#include "platform/os/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/checked.h"
#include "base/utf8.h"
#include "platform/os/draft.h"

namespace platform::os {
namespace {

Result<std::string> validated(std::string text) {
  if (!base::utf8::is_valid(text)) return base::fail("the text is not valid UTF-8");
  return text;
}

}  // namespace

bool takes_bytes_in_place(const std::string& path) {
  struct stat existing;
  return stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
         !S_ISDIR(existing.st_mode);
}

Result<> write_in_place(const std::string& path, base::FunctionRef<Result<>(int)> write) {
  File file = TRY(File::open(path, O_WRONLY));
  TRY(write(file.descriptor()));
  return file.close();
}

base::Failure last_error() { return base::Failure(std::generic_category().message(errno)); }

Result<File> File::open(const std::string& path, int flags) {
  if (path.contains('\0')) return base::fail("a path cannot hold a NUL character");
  int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (descriptor < 0) return last_error();
  return File(descriptor);
}

Result<File> File::create_exclusive(const std::string& path) {
  if (!path.contains('\0')) unlink(path.c_str());
  return open(path, O_RDWR | O_CREAT | O_EXCL);
}

File::~File() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<> File::close() {
  if (::close(std::exchange(descriptor_, -1)) != 0) return last_error();
  return {};
}

Result<std::string> read_all(int descriptor) {
  std::string bytes;
  struct stat status;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.reserve(TRY(base::checked_size("the file", {std::size_t(status.st_size)}, 1)));
  }
  char block[1 << 16];
  while (ssize_t count = read(descriptor, block, sizeof block)) {
    if (count < 0 && errno != EINTR) return last_error();
    if (count > 0) bytes.append(block, count);
  }
  return bytes;
}

Result<> write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = write(descriptor, bytes.data(), bytes.size());
    if (count < 0 && errno != EINTR) return last_error();
    if (count > 0) bytes.remove_prefix(count);
  }
  return {};
}

Result<Delivery> write_all_or_closed(int descriptor, std::string_view bytes) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t earlier;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &earlier);
  sigset_t pending;
  sigpending(&pending);
  // A signal that was pending before is not this write's, and is left for its owner.
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  int failure = 0;
  while (!bytes.empty() && failure == 0) {
    ssize_t count = write(descriptor, bytes.data(), bytes.size());
    if (count < 0 && errno != EINTR) failure = errno;
    if (count > 0) bytes.remove_prefix(count);
  }
  if (failure == EPIPE && !was_pending) {
    timespec no_wait{};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
  if (failure == EPIPE) return Delivery::Closed;
  if (failure != 0) {
    errno = failure;
    return last_error();
  }
  return Delivery::Written;
}

Result<> read_at(int descriptor, std::size_t offset, std::span<std::byte> into) {
  for (std::size_t done = 0; done < into.size();) {
    ssize_t count = pread(descriptor, into.data() + done, into.size() - done, offset + done);
    if (count == 0) return base::fail("the file ended while it was being read");
    if (count < 0 && errno != EINTR) return last_error();
    if (count > 0) done += count;
  }
  return {};
}

Result<std::string> read_file(const std::string& path) {
  // Opening a pipe to read waits for its writer, unless it does not block.
  File file = TRY(File::open(path, O_RDONLY | O_NONBLOCK));
  struct stat status;
  if (fstat(file.descriptor(), &status) != 0) return last_error();
  // A directory fails as the system says, at the first read.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    return base::fail("it is not a regular file");
  }
  return read_all(file.descriptor());
}

Result<std::string> read_text(const std::string& path) { return validated(TRY(read_file(path))); }

Result<std::string> read_text(int descriptor) { return validated(TRY(read_all(descriptor))); }

Result<> replace_file(const std::string& path, const std::string& temporary,
                      std::string_view bytes) {
  return replace_file_with(path, temporary,
                           [&](int descriptor) { return write_all(descriptor, bytes); });
}

Result<> replace_file_with(const std::string& path, const std::string& temporary,
                           base::FunctionRef<Result<>(int)> write) {
  if (takes_bytes_in_place(path)) return write_in_place(path, write);
  Draft draft = TRY(Draft::create(temporary));
  const int descriptor = draft.file().descriptor();
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0 && fchmod(descriptor, existing.st_mode & 07777) != 0) {
    return last_error();
  }
  TRY(write(descriptor));
  if (fsync(descriptor) != 0) return last_error();
  TRY(draft.file().close());
  return draft.place(path);
}

}  // namespace platform::os
