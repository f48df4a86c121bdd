#include "platform/os/draft.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "base/utf8.h"

namespace platform::os {
namespace {

/// The drafts that exist, for `remove_drafts`, which runs in a signal handler and so may neither
/// lock nor allocate: a fixed table of paths. A draft past its capacity is left for a later run's
/// `remove_abandoned`.
class Listing {
 public:
  /// Its place, or -1 when the table is full or the path too long for it.
  int add(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t place = 0; place < entries_.size(); ++place) {
      Entry& entry = entries_[place];
      if (entry.claimed.exchange(true, std::memory_order_acquire)) continue;
      std::memcpy(entry.path, path.c_str(), path.size() + 1);
      entry.version.fetch_add(1, std::memory_order_release);
      return static_cast<int>(place);
    }
    return -1;
  }

  void drop(int place) {
    if (place < 0) return;
    Entry& entry = entries_[place];
    entry.version.fetch_add(1, std::memory_order_release);
    entry.claimed.store(false, std::memory_order_release);
  }

  /// A path that changed while it was being copied is left alone: its draft was placed or removed.
  void remove_all() {
    char path[PATH_MAX];
    for (Entry& entry : entries_) {
      std::uint64_t version = entry.version.load(std::memory_order_acquire);
      if (version % 2 == 0) continue;
      std::memcpy(path, entry.path, sizeof path);
      path[PATH_MAX - 1] = '\0';
      // Read by an addition of nothing that releases, which keeps the copy before it, as a plain
      // load would not; a fence would too, but the thread sanitizer takes none.
      if (entry.version.fetch_add(0, std::memory_order_acq_rel) == version) unlink(path);
    }
  }

 private:
  struct Entry {
    std::atomic<bool> claimed{false};
    /// Odd while `path` names a draft. Each change counts it up.
    std::atomic<std::uint64_t> version{0};
    char path[PATH_MAX]{};
  };

  std::array<Entry, 64> entries_;
};

constinit Listing listing;

/// What the name of a hidden file of `hidden_beside` holds.
struct Hidden {
  std::string_view destination;
  pid_t owner;
};

/// `.NAME.PID.SUFFIX`
std::optional<Hidden> hidden_of(std::string_view file) {
  if (!file.starts_with('.')) return std::nullopt;
  std::size_t suffix = file.rfind('.');
  std::size_t owner = suffix == 0 ? std::string_view::npos : file.rfind('.', suffix - 1);
  if (owner == std::string_view::npos || owner == 0 || suffix == file.size() - 1) {
    return std::nullopt;
  }
  std::optional<std::int64_t> pid = base::parse_int(file.substr(owner + 1, suffix - owner - 1));
  if (!pid || *pid <= 0 || *pid > INT_MAX) return std::nullopt;
  return Hidden{file.substr(1, owner - 1), static_cast<pid_t>(*pid)};
}

}  // namespace

Result<> make_parent_directories(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) return base::fail("could not create {}: {}", parent.string(), error.message());
  return {};
}

std::string hidden_beside(const std::string& path, std::string_view suffix) {
  std::filesystem::path hidden(path);
  const std::string name = base::utf8::make_valid(hidden.filename().string());
  return hidden.replace_filename(base::format(".{}.{}.{}", name, getpid(), suffix));
}

void remove_abandoned(const std::string& folder,
                      base::FunctionRef<bool(std::string_view name)> destined) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entry(folder.empty() ? fs::path(".") : fs::path(folder), error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    std::optional<Hidden> hidden = hidden_of(file);
    if (!hidden || !destined(hidden->destination) || !entry->is_regular_file(error)) continue;
    // A process that exists may be writing it; one of another user's also answers no signal.
    if (kill(hidden->owner, 0) != 0 && errno == ESRCH) unlink(entry->path().c_str());
  }
}

void remove_drafts() { listing.remove_all(); }

Result<Draft> Draft::create(std::string path) {
  // Listed before it exists, so that a signal that ends the process between the two finds it.
  int place = listing.add(path);
  Result<File> file = File::create_exclusive(path);
  if (!file) {
    listing.drop(place);
    return base::Failure(file.error());
  }
  return Draft(std::move(path), *std::move(file), place);
}

Draft::~Draft() {
  if (!path_.empty()) unlink(path_.c_str());
  listing.drop(listing_);
}

Result<> Draft::place(const std::string& destination) {
  if (takes_bytes_in_place(destination)) {
    return write_in_place(destination, [&](int descriptor) -> Result<> {
      return write_all(descriptor, TRY(read_file(path_)));
    });
  }
  if (std::rename(path_.c_str(), destination.c_str()) != 0) return last_error();
  path_.clear();
  listing.drop(std::exchange(listing_, -1));
  return {};
}

}  // namespace platform::os
