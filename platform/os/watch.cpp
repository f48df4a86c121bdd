#include "platform/os/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/os/file.h"
#include "platform/os/thread.h"

namespace platform::os {
namespace {

constexpr std::uint32_t changes = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE;

class InotifyWatch final : public DirectoryWatch {
 public:
  InotifyWatch(File notify, File stop, Changed changed)
      : notify_(std::move(notify)),
        stop_(std::move(stop)),
        changed_(std::move(changed)),
        thread_("watch", [this] { serve(); }) {}

  ~InotifyWatch() override {
    const std::uint64_t one = 1;
    (void)!::write(stop_.descriptor(), &one, sizeof one);
  }

 private:
  void serve() {
    std::array<pollfd, 2> waits{
        {{notify_.descriptor(), POLLIN, 0}, {stop_.descriptor(), POLLIN, 0}}};
    alignas(inotify_event) std::array<char, 16 * 1024> buffer;
    while (true) {
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      ssize_t got = ::read(notify_.descriptor(), buffer.data(), buffer.size());
      if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof event);
        if (event.mask & IN_Q_OVERFLOW) {
          changed_(std::nullopt);
        } else if (event.len > 0) {
          changed_(std::string_view(buffer.data() + at + sizeof event));
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
  }

  File notify_;
  File stop_;
  Changed changed_;
  Thread thread_;  ///< Last, so that it is joined before the rest goes.
};

}  // namespace

std::optional<Fingerprint> fingerprint(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  auto modified = std::chrono::seconds(status.st_mtim.tv_sec) +
                  std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return Fingerprint{modified, static_cast<std::uint64_t>(status.st_size)};
}

Result<std::unique_ptr<DirectoryWatch>> DirectoryWatch::start(
    std::span<const std::string> directories, Changed changed) {
  File notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify.descriptor() < 0) return last_error();
  for (const std::string& directory : directories) {
    if (::inotify_add_watch(notify.descriptor(), directory.c_str(), changes | IN_ONLYDIR) < 0) {
      return base::fail("{}: {}", directory, last_error().error());
    }
  }
  File stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.descriptor() < 0) return last_error();
  return std::make_unique<InotifyWatch>(std::move(notify), std::move(stop), std::move(changed));
}

}  // namespace platform::os
