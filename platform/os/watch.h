// Telling when files change: a cheap fingerprint to poll, and a watch of a few directories.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::os {

/// Two differ when the file was written, however quickly. It follows links.
struct Fingerprint {
  std::chrono::nanoseconds modified;
  std::uint64_t size;

  bool operator==(const Fingerprint&) const = default;
};

/// None for a file that cannot be looked at, such as one that does not exist.
std::optional<Fingerprint> fingerprint(const std::string& path);

/// Reports, on a thread of its own, each file of the directories that is written and closed, moved
/// in or removed. Opening or reading a file reports nothing, so a reader of the files it reports
/// does not wake it again.
class DirectoryWatch {
 public:
  /// `changed` has the file's name, or none when the system lost track and anything may have
  /// changed. It is not called once `stop` has begun.
  using Changed = std::function<void(std::optional<std::string_view> name)>;

  /// Watches none unless it can watch them all.
  static Result<std::unique_ptr<DirectoryWatch>> start(std::span<const std::string> directories,
                                                       Changed changed);

  virtual ~DirectoryWatch() = default;
};

}  // namespace platform::os
