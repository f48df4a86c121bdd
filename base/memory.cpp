#include "base/memory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/checked.h"
#include "base/contains.h"
#include "base/text.h"

namespace base {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::size_t> count_in(std::string_view text) {
  std::optional<std::int64_t> count = parse_int(trim(text));
  if (!count || *count < 0) return std::nullopt;
  return static_cast<std::size_t>(*count);
}

/// A file that holds one count. "max" states no limit, and reads as none.
std::optional<std::size_t> count_of(const std::filesystem::path& path) {
  std::optional<std::string> text = read_text(path);
  return text ? count_in(*text) : std::nullopt;
}

/// The count after `key` on its own line of a file, as in "MemAvailable:  2001 kB" or "file 4096".
std::optional<std::size_t> entry_of(const std::filesystem::path& path, std::string_view key) {
  std::optional<std::string> text = read_text(path);
  if (!text) return std::nullopt;
  for (std::string_view line : split(*text, "\n")) {
    if (!line.starts_with(key)) continue;
    std::string_view rest = trim(line.substr(key.size()));
    return count_in(rest.substr(0, rest.find(' ')));
  }
  return std::nullopt;
}

/// What the system counts as available: free pages, and caches that it can drop.
std::optional<std::size_t> available(const std::filesystem::path& root) {
  std::optional<std::size_t> kibibytes = entry_of(root / "proc/meminfo", "MemAvailable:");
  return kibibytes ? std::optional(saturating_mul(*kibibytes, 1024)) : std::nullopt;
}

/// What a group can still take under its limit. Its file cache counts as room, since the kernel
/// drops that before it ends a process.
std::optional<std::size_t> room(std::optional<std::size_t> limit, std::optional<std::size_t> usage,
                                std::optional<std::size_t> cache) {
  if (!limit || !usage) return std::nullopt;
  return saturating_sub(*limit, saturating_sub(*usage, cache.value_or(0)));
}

/// The group's folder under `mount`. Inside a container, the group that holds the process is
/// often the root of what is mounted, while its path still names it from outside.
std::filesystem::path group_folder(const std::filesystem::path& mount, std::string_view path) {
  std::filesystem::path relative = std::filesystem::path(path).relative_path();
  if (relative.empty()) return mount;
  std::error_code error;
  return std::filesystem::is_directory(mount / relative, error) ? mount / relative : mount;
}

/// Each group from the process's own up to the root limits it: version 2 states limits one
/// level at a time.
std::size_t unified_room(const std::filesystem::path& mount, std::string_view path) {
  std::size_t least = SIZE_MAX;
  std::filesystem::path folder = group_folder(mount, path);
  for (;;) {
    std::optional<std::size_t> left =
        room(count_of(folder / "memory.max"), count_of(folder / "memory.current"),
             entry_of(folder / "memory.stat", "file "));
    least = std::min(least, left.value_or(SIZE_MAX));
    if (folder == mount || !folder.has_relative_path()) return least;
    folder = folder.parent_path();
  }
}

/// Version 1 states the least limit of a group and those above it in one figure.
std::size_t legacy_room(const std::filesystem::path& mount, std::string_view path) {
  std::filesystem::path folder = group_folder(mount, path);
  std::filesystem::path stat = folder / "memory.stat";
  std::optional<std::size_t> limit = entry_of(stat, "hierarchical_memory_limit ");
  if (!limit) limit = count_of(folder / "memory.limit_in_bytes");
  std::optional<std::size_t> cache = entry_of(stat, "total_cache ");
  if (!cache) cache = entry_of(stat, "cache ");
  return room(limit, count_of(folder / "memory.usage_in_bytes"), cache).value_or(SIZE_MAX);
}

/// The room under the limits of the memory control groups that hold the process, from the lines
/// of /proc/self/cgroup: "0::path" for version 2, "n:controllers:path" for version 1.
std::size_t group_room(const std::filesystem::path& root) {
  std::optional<std::string> groups = read_text(root / "proc/self/cgroup");
  if (!groups) return SIZE_MAX;
  std::size_t least = SIZE_MAX;
  for (std::string_view line : split(*groups, "\n")) {
    std::vector<std::string_view> fields = split(line, ":");
    if (fields.size() < 3) continue;
    std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
    if (fields[0] == "0" && fields[1].empty()) {
      least = std::min(least, unified_room(root / "sys/fs/cgroup", path));
    } else if (contains(split(fields[1], ","), std::string_view("memory"))) {
      least = std::min(least, legacy_room(root / "sys/fs/cgroup/memory", path));
    }
  }
  return least;
}

/// The room left under the process's limit of address space (`ulimit -v`), which refuses a
/// mapping past it however much memory is free. "unlimited" is no count, and limits nothing.
std::size_t address_room(const std::filesystem::path& root) {
  std::optional<std::size_t> limit = entry_of(root / "proc/self/limits", "Max address space");
  std::optional<std::size_t> mapped = entry_of(root / "proc/self/status", "VmSize:");
  if (!limit) return SIZE_MAX;
  return saturating_sub(*limit, saturating_mul(mapped.value_or(0), 1024));
}

}  // namespace

std::size_t free_memory_bytes(const std::string& root) {
  std::filesystem::path system(root);
  std::size_t bytes = std::min(memory_bytes(), available(system).value_or(SIZE_MAX));
  return std::min({bytes, group_room(system), address_room(system)});
}

bool can_allocate(std::size_t bytes, std::size_t free, std::size_t all) {
  return bytes <= all && (bytes < large_allocation_bytes || bytes <= free);
}

bool can_allocate(std::size_t bytes) {
  // A small allocation does not ask what is free.
  std::size_t free = bytes < large_allocation_bytes ? bytes : free_memory_bytes();
  return can_allocate(bytes, free, memory_bytes());
}

std::size_t allocatable_bytes() {
  return std::max(std::min(large_allocation_bytes - 1, memory_bytes()), free_memory_bytes());
}

}  // namespace base
