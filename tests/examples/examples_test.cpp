// Every example runs to its end, and every figure among them draws, as their doc strings promise.

#include <gmock/gmock.h>

#include <filesystem>
#include <set>

#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

struct Example {
  std::string_view name;
  bool draws;                ///< Whether `main` is a figure.
  std::string_view answers;  ///< What a plain run prints, in part.
};

constexpr Example examples[] = {
    {"cloud", true},    {"cooling", true},  {"damped", true},  {"heat", false},
    {"heatmap", true},  {"orbit", true},    {"plate", true},   {"plot", true},
    {"reaction", true}, {"spectrum", true}, {"surface", true}, {"widgets", true},
};

TEST(Examples, EachRunsAndDraws) {
  for (const Example& example : examples) {
    SCOPED_TRACE(example.name);
    std::string path = source_path(std::string("examples/") + std::string(example.name) + ".sorv");
    Outcome checked = run_sorvel({"check", "--strict", path});
    EXPECT_EQ(checked.status, 0) << checked.err;
    Outcome ran = run_sorvel({path});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_FALSE(ran.out.empty());
    if (!example.draws) continue;
    Scratch scratch;
    Outcome drawn = run_sorvel({path, "--watch", "stop", "x.png", "main", "--size", "400x300"},
                               {.folder = scratch.folder()});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_THAT(scratch.read("x.png"), StartsWith("\x89PNG"));
  }
}

// The commands that a document's doc string gives, but for `view`, each with its words as typed.
TEST(Examples, TheCommandsInTheirDocStringsSucceed) {
  std::size_t count = 0;
  for (const Example& example : examples) {
    std::string file = std::string(example.name) + ".sorv";
    std::string text = contents(source_path("examples/" + file));
    for (std::string_view line : base::lines(text)) {
      if (!line.starts_with("    sorvel ") || line.starts_with("    sorvel view ")) continue;
      // What the command does is said after two spaces.
      line = line.substr(11, line.find("  ", 11) - 11);
      std::vector<std::string> words;
      for (std::string_view word : base::split(line, " ")) {
        words.emplace_back(word == file ? source_path("examples/" + file) : std::string(word));
      }
      Scratch scratch;
      Outcome outcome = run_sorvel(words, {.folder = scratch.folder()});
      EXPECT_EQ(outcome.status, 0) << line << "\n" << outcome.err;
      ++count;
    }
  }
  EXPECT_GE(count, 10u);
}

TEST(Examples, TheTableNamesEveryExample) {
  std::set<std::string> listed, found;
  for (const Example& example : examples) listed.emplace(example.name);
  for (const auto& entry : std::filesystem::directory_iterator(source_path("examples"))) {
    if (entry.path().extension() == ".sorv") found.insert(entry.path().stem().string());
  }
  EXPECT_EQ(listed, found);
}

TEST(Examples, TheirAnswersHoldWhatTheyModel) {
  struct Case {
    std::string_view name;
    std::vector<std::string> print;
    std::string_view shows;
  };
  const Case cases[] = {
      {"spectrum", {"--print", "strongest"}, "49.8047"},
      {"plate", {"--print", "steps"}, "1870"},
      {"cooling", {"--print", "rate"}, "0.0860"},
      {"orbit", {"--print", "drift", "--format", "json"}, "e-12"},
  };
  for (const Case& entry : cases) {
    std::vector<std::string> arguments = {
        source_path(std::string("examples/") + std::string(entry.name) + ".sorv")};
    arguments.insert(arguments.end(), entry.print.begin(), entry.print.end());
    Outcome outcome = run_sorvel(arguments);
    EXPECT_EQ(outcome.status, 0) << entry.name << ": " << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr(std::string(entry.shows))) << entry.name;
  }
}

// A reader's first change is a finer grid, so nothing in a simulation may depend on the size it
// was written with.
TEST(Examples, TheirSimulationsRunOnAFinerGrid) {
  struct Case {
    std::string_view name;
    std::string_view size, finer;
  };
  const Case cases[] = {
      {"heat", "n = 100", "n = 160"},
      {"plate", "n = 64", "n = 80"},
      {"reaction", "n = 128", "n = 160"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::string text =
        contents(source_path(std::string("examples/") + std::string(entry.name) + ".sorv"));
    std::size_t at = text.find(std::string(entry.size) + '\n');
    ASSERT_NE(at, std::string::npos);
    text.replace(at, entry.size.size(), entry.finer);
    Scratch scratch;
    Outcome ran = run_sorvel({scratch.write("finer.sorv", text)});
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
}

}  // namespace
}  // namespace test
