#include "platform/os/file.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/os/module.h"
#include "tests/support/scratch.h"

namespace platform::os {
namespace {

namespace fs = std::filesystem;

TEST(File, RefusesWhatIsNoText) {
  test::Scratch scratch;
  EXPECT_EQ(read_text(scratch.folder()).error(), "Is a directory");
  EXPECT_EQ(read_text(scratch.write("bad", "\xFF")).error(), "the text is not valid UTF-8");
  EXPECT_FALSE(read_text(scratch.write("a", "a") + '\0' + "b"));
  // Neither waits for a writer nor reads without end.
  ASSERT_EQ(mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  for (std::string path : {scratch.path("fifo"), std::string("/dev/zero")}) {
    EXPECT_EQ(read_text(path).error(), "it is not a regular file");
  }
}

TEST(File, ReplacementKeepsPermissionsAndFollowsNoPlantedLink) {
  test::Scratch scratch;
  std::string path = scratch.write("private", "old");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(scratch.write("victim", "kept"), scratch.path("temporary"));

  ASSERT_TRUE(replace_file(path, scratch.path("temporary"), "new"));
  EXPECT_EQ(scratch.read("private"), "new");
  EXPECT_EQ(scratch.read("victim"), "kept");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(File, AFailedReplacementLeavesTheOldFileAndNoOther) {
  test::Scratch scratch;
  std::string path = scratch.write("data", "old");
  auto full = [](int) -> Result<> { return base::fail("no space"); };
  EXPECT_EQ(replace_file_with(path, scratch.path("temporary"), full).error(), "no space");
  EXPECT_EQ(scratch.read("data"), "old");
  EXPECT_FALSE(fs::exists(scratch.path("temporary")));
}

TEST(Module, AMissingOneIsASentence) {
  EXPECT_THAT(load_module("absent").error(),
              testing::HasSubstr("`absent` module cannot be loaded"));
}

}  // namespace
}  // namespace platform::os
