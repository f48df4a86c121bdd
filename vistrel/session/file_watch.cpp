#include "vistrel/session/file_watch.h"

#include <algorithm>
#include <filesystem>

namespace vistrel::session {
namespace {

constexpr std::chrono::milliseconds poll_interval(100);

/// How long the document and the plans must hold still before they are read: long enough for an
/// editor that writes in place, short beside a person's wait for a save to show.
constexpr std::chrono::milliseconds settle(50);

}  // namespace

Result<> FileWatch::start(Clock clock, std::vector<std::string> paths,
                          std::shared_ptr<Waker> waker) {
  clock_ = std::move(clock);
  paths_ = std::move(paths);
  next_poll_ = clock_();
  std::vector<std::string> names, directories;
  for (const std::string& path : paths_) {
    std::filesystem::path file(path);
    if (!file.has_filename()) continue;
    names.push_back(file.filename());
    // A path with no directory lies in the working one.
    directories.push_back(file.has_parent_path() ? file.parent_path().string() : ".");
  }
  std::ranges::sort(directories);
  directories.erase(std::ranges::unique(directories).begin(), directories.end());
  auto changed = [names, waker](std::optional<std::string_view> name) {
    if (!name || std::ranges::find(names, *name) != names.end()) (*waker)(Wake::Files);
  };
  watcher_ = TRY(platform::os::DirectoryWatch::start(directories, std::move(changed)));
  return {};
}

void FileWatch::follow(const sorvel::graph::workspace::Workspace& workspace) {
  used_documents_.clear();
  for (std::size_t doc = 1; doc < workspace.docs.size(); ++doc) {
    const std::string& path = workspace.docs[doc].path;
    if (std::filesystem::exists(path)) {
      used_documents_.emplace_back(path, platform::os::fingerprint(path));
    }
  }
  for (const std::string& path : workspace.missing) {
    used_documents_.emplace_back(path, platform::os::fingerprint(path));
  }
  next_poll_ = clock_() + poll_interval;
}

void FileWatch::look() { looked_ = prints(); }

void FileWatch::look_again() {
  looked_ = prints();
  read_due_ = clock_() + settle;
}

bool FileWatch::due(Instant now) {
  if (!used_documents_.empty() && now >= next_poll_) {
    next_poll_ = now + poll_interval;
    // A used document gets the same wait as the document, as an editor may write it in place.
    if (!read_due_ && used_documents_changed()) look_again();
  }
  if (!read_due_ || now < *read_due_) return false;
  if (auto now_prints = prints(); now_prints != looked_) {
    looked_ = std::move(now_prints);
    read_due_ = now + settle;
    return false;
  }
  return true;
}

bool FileWatch::held_still() {
  if (auto now_prints = prints(); now_prints != looked_) {
    looked_ = std::move(now_prints);
    read_due_ = clock_() + settle;
    return false;
  }
  read_due_.reset();
  return true;
}

bool FileWatch::used_documents_changed() const {
  return std::ranges::any_of(used_documents_, [](const auto& used) {
    return platform::os::fingerprint(used.first) != used.second;
  });
}

std::optional<Instant> FileWatch::next_due() const {
  std::optional<Instant> earliest = read_due_;
  if (!used_documents_.empty() && (!earliest || next_poll_ < *earliest)) earliest = next_poll_;
  return earliest;
}

std::vector<FileWatch::Print> FileWatch::prints() const {
  std::vector<Print> prints;
  for (const std::string& path : paths_) prints.push_back(platform::os::fingerprint(path));
  for (const auto& [path, loaded] : used_documents_) {
    prints.push_back(platform::os::fingerprint(path));
  }
  return prints;
}

}  // namespace vistrel::session
