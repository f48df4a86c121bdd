// Preloaded into a program, it shows the program a disk that fills up: once FULL_DISK_AFTER bytes
// have gone into regular files, a write takes what still fits and the next fails with ENOSPC, as a
// full file system answers. Standard input, output and error are left alone, so that the program
// can still say what happened.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);

/// The bytes that still fit, or -1 for a disk that never fills.
std::atomic<long long>& room() {
  static std::atomic<long long> left = [] {
    const char* after = std::getenv("FULL_DISK_AFTER");
    return after ? std::strtoll(after, nullptr, 10) : -1;
  }();
  return left;
}

bool fills_disk(int descriptor) {
  struct stat status;
  return descriptor > STDERR_FILENO && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

extern "C" [[gnu::visibility("default")]] ssize_t write(int descriptor, const void* bytes,
                                                        size_t count) {
  static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (room() < 0 || !fills_disk(descriptor)) return next(descriptor, bytes, count);
  long long fits = std::min<long long>(static_cast<long long>(count), room());
  if (fits == 0) {
    errno = ENOSPC;
    return -1;
  }
  room() -= fits;
  return next(descriptor, bytes, static_cast<size_t>(fits));
}
