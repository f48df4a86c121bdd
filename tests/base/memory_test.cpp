#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/checked.h"
#include "base/memory.h"

namespace base {
namespace {

constexpr std::size_t gib = std::size_t{1} << 30;

/// A file system root that holds only the given files, by their paths below it.
class SystemFiles {
 public:
  explicit SystemFiles(const std::map<std::string, std::string>& files)
      : root_(std::filesystem::temp_directory_path() /
              ("memory_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + std::to_string(counter_++))) {
    for (const auto& [path, text] : files) {
      std::filesystem::create_directories((root_ / path).parent_path());
      std::ofstream(root_ / path) << text;
    }
    std::filesystem::create_directories(root_);
  }
  ~SystemFiles() { std::filesystem::remove_all(root_); }

  std::size_t free_bytes() const { return free_memory_bytes(root_.string()); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path root_;
};

std::string meminfo(std::size_t kibibytes) {
  return "MemTotal:  99999999 kB\nMemFree:  1 kB\nMemAvailable:   " + std::to_string(kibibytes) +
         " kB\nCached:  5 kB\n";
}

TEST(FreeMemory, IsTheLeastOfWhatTheSystemAndTheGroupsState) {
  const std::size_t all = memory_bytes();
  const std::string available = meminfo(2 * 1024 * 1024);  // 2 GiB
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::size_t free;
  };
  const Case cases[] = {
      {"nothing readable limits nothing", {}, all},
      {"the system's figure", {{"proc/meminfo", available}}, std::min(all, 2 * gib)},
      {"no figure of what is available", {{"proc/meminfo", "MemTotal: 5 kB\n"}}, all},
      {"a version 2 group, whose file cache is room",
       {{"proc/meminfo", meminfo(64 * 1024 * 1024)},
        {"proc/self/cgroup", "0::/box\n"},
        {"sys/fs/cgroup/box/memory.max", std::to_string(gib) + "\n"},
        {"sys/fs/cgroup/box/memory.current", std::to_string(gib / 2) + "\n"},
        {"sys/fs/cgroup/box/memory.stat",
         "anon 1\nfile_mapped 9\nfile " + std::to_string(gib / 4) + "\nfile_dirty 3\n"}},
       std::min(all, gib - gib / 4)},
      {"a version 2 group under a parent with less room",
       {{"proc/self/cgroup", "0::/outer/inner\n"},
        {"sys/fs/cgroup/outer/memory.max", std::to_string(gib) + "\n"},
        {"sys/fs/cgroup/outer/memory.current", std::to_string(gib - 4096) + "\n"},
        {"sys/fs/cgroup/outer/inner/memory.max", "max\n"},
        {"sys/fs/cgroup/outer/inner/memory.current", "0\n"}},
       4096},
      {"a container that sees its own group as the root",
       {{"proc/self/cgroup", "0::/from/outside\n"},
        {"sys/fs/cgroup/memory.max", std::to_string(gib) + "\n"},
        {"sys/fs/cgroup/memory.current", "0\n"}},
       std::min(all, gib)},
      {"a group whose use passes its limit has no room",
       {{"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "100\n"},
        {"sys/fs/cgroup/memory.current", "200\n"}},
       0},
      {"version 1 with no limit",
       {{"proc/meminfo", available},
        {"proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/jobs/one\n0::/\n"},
        {"sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/jobs/one/memory.usage_in_bytes", "687267840\n"},
        {"sys/fs/cgroup/memory/jobs/one/memory.stat",
         "cache 1\nhierarchical_memory_limit 9223372036854771712\ntotal_cache 69799936\n"}},
       std::min(all, 2 * gib)},
      {"version 1 with a limit above the group",
       {{"proc/self/cgroup", "4:memory:/jobs/one\n"},
        {"sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/jobs/one/memory.usage_in_bytes", std::to_string(gib) + "\n"},
        {"sys/fs/cgroup/memory/jobs/one/memory.stat",
         "cache 7\nhierarchical_memory_limit " + std::to_string(2 * gib) + "\ntotal_cache " +
             std::to_string(gib / 2) + "\n"}},
       std::min(all, gib + gib / 2)},
      {"the address space that is left under its limit",
       {{"proc/meminfo", available},
        {"proc/self/limits", "Max stack size  8388608  unlimited  bytes\nMax address space  " +
                                 std::to_string(gib) + "  unlimited  bytes\n"},
        {"proc/self/status", "VmPeak:  9 kB\nVmSize:  1024 kB\n"}},
       std::min(all, gib - 1024 * 1024)},
      {"an address space without limit",
       {{"proc/meminfo", available},
        {"proc/self/limits", "Max address space  unlimited  unlimited  bytes\n"},
        {"proc/self/status", "VmSize:  1024 kB\n"}},
       std::min(all, 2 * gib)},
      {"figures that are no counts",
       {{"proc/meminfo", "MemAvailable: lots kB\n"},
        {"proc/self/cgroup", "garbage\n0::/\n"},
        {"sys/fs/cgroup/memory.max", "-5\n"},
        {"sys/fs/cgroup/memory.current", "\n"}},
       all},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemFiles(c.files).free_bytes(), c.free) << c.what;
  }
}

TEST(FreeMemory, HoldsALargeSizeToWhatIsFree) {
  constexpr std::size_t large = large_allocation_bytes;
  struct Case {
    std::size_t bytes, free, all;
    bool given;
  };
  const Case cases[] = {
      {large - 1, 0, 16 * gib, true},           // a small one does not ask what is free
      {large, large, 16 * gib, true},           // a large one fits in what is free
      {large + 1, large, 16 * gib, false},      // but not past it
      {8 * gib, 4 * gib, 16 * gib, false},      // between what is free and all of memory
      {large - 1, 16 * gib, large - 2, false},  // nothing is given past all of memory
  };
  for (const Case& c : cases) {
    EXPECT_EQ(can_allocate(c.bytes, c.free, c.all), c.given) << c.bytes << " of " << c.free;
  }
}

// A test of the refusal must not try to fill memory: the size is refused before anything is
// allocated.
TEST(FreeMemory, RefusesALargeSizeOverWhatIsFreeNow) {
  const std::size_t over = free_memory_bytes() + memory_bytes() / 2;
  EXPECT_FALSE(can_allocate(over));
  EXPECT_THAT(checked_size("this field", {over / 8}, 8).error(),
              testing::HasSubstr("this field is too large for this machine's memory"));
  EXPECT_TRUE(can_allocate(large_allocation_bytes - 1));
}

}  // namespace
}  // namespace base
