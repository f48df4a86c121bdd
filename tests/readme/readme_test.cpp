// The README's commands, run in order as a reader would type them, and its document, which must be
// the example that it says it is.

#include <gmock/gmock.h>

#include <filesystem>

#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace test {
namespace {

using testing::StartsWith;

/// The indented lines of the README that run the program, split into words. A word may be quoted.
std::vector<std::vector<std::string>> commands(const std::string& readme) {
  std::vector<std::vector<std::string>> found;
  for (std::string_view line : base::split(readme, "\n")) {
    if (!line.starts_with("    sorvel ")) continue;
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, started = false;
    for (char c : line.substr(4)) {
      if (c == '"') {
        quoted = !quoted;
        started = true;
      } else if (c == ' ' && !quoted) {
        if (started) words.push_back(std::exchange(word, {}));
        started = false;
      } else {
        word += c;
        started = true;
      }
    }
    if (started) words.push_back(word);
    found.push_back(std::move(words));
  }
  return found;
}

/// The text between the README's first "```sorvel" and the fence that closes it.
std::string first_document(const std::string& readme) {
  std::size_t start = readme.find("```sorvel\n");
  if (start == std::string::npos) return "";
  start += 10;
  return readme.substr(start, readme.find("```\n", start) - start);
}

TEST(Readme, EveryCommandSucceeds) {
  std::string readme = contents(source_path("README.md"));
  std::vector<std::vector<std::string>> all = commands(readme);
  ASSERT_GE(all.size(), 10u);
  Scratch scratch;
  for (std::vector<std::string> words : all) {
    std::string line = base::join(words, " ");
    for (std::string& word : words) {
      if (word.starts_with("examples/")) word = source_path(word);
    }
    words.erase(words.begin());
    Outcome outcome = run_sorvel(words, {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 0) << line << "\n" << outcome.err;
    EXPECT_FALSE(outcome.out.empty()) << line;
  }
  EXPECT_THAT(scratch.read("damped.png"), StartsWith("\x89PNG"));
}

TEST(Readme, ShowsTheExampleThatDrawsItsPicture) {
  std::string readme = contents(source_path("README.md"));
  EXPECT_EQ(first_document(readme), contents(source_path("examples/damped.sorv")));
  EXPECT_TRUE(std::filesystem::exists(source_path("docs/damped.png")));
}

TEST(Readme, TheInstalledProgramNeedsNoBuildTree) {
  Scratch scratch;
  Outcome installed =
      run({"cmake", "--install", build_path(""), "--prefix", scratch.path("prefix")});
  ASSERT_EQ(installed.status, 0) << installed.err;
  Outcome drawn = run({scratch.path("prefix/bin/sorvel"), source_path("examples/damped.sorv"),
                       "--watch", "stop", "x.png", "main"},
                      {.folder = scratch.folder()});
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_THAT(scratch.read("x.png"), StartsWith("\x89PNG"));
}

}  // namespace
}  // namespace test
