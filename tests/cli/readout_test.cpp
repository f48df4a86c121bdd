#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include <gmock/gmock.h>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using testing::HasSubstr;

/// A terminal of its own, on a server that no other terminal shares: a server told to end can still
/// hold its socket when the next terminal opens.
class Tmux {
 public:
  Tmux() : socket_(base::format("sorvel-readout-{}-{}", ::getpid(), opened_++)) {}
  ~Tmux() { command({"kill-server"}); }

  test::Outcome command(std::vector<std::string> words) {
    words.insert(words.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return test::run(words);
  }

  std::string screen() { return command({"capture-pane", "-p", "-t", "readout"}).out; }

  /// Whether the screen comes to show what `shows` looks for within a few seconds.
  bool shows(const std::function<bool(const std::string&)>& shows) {
    for (int tries = 0; tries < 100; ++tries) {
      if (shows(screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static inline int opened_ = 0;
  std::string socket_;
};

std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t found = 0;
  for (std::size_t at = text.find(piece); at != text.npos; at = text.find(piece, at + 1)) ++found;
  return found;
}

std::size_t widest_line(std::string_view screen) {
  std::size_t widest = 0;
  for (std::string_view line : base::lines(screen)) {
    widest = std::max(widest, base::utf8::count(base::trim_end(line)));
  }
  return widest;
}

TEST(Readout, DrawsInPlaceFollowsAResizeAndGivesTheTerminalBack) {
  test::Scratch scratch;
  scratch.write("slow.sorv",
                "state t = 0.0\nevery 0.02 while t < 1000.0 { t <- t + 0.02 }\nmain = t\n");
  std::string script = base::format(
      "trap : INT; stty -g > before; '{}' run slow.sorv; echo $? > status; stty -g > after; sleep "
      "60",
      test::build_path("bin/sorvel"));
  Tmux tmux;
  ASSERT_EQ(tmux.command({"new-session", "-d", "-s", "readout", "-x", "80", "-y", "24", "-c",
                          scratch.folder(), "sh", "-c", script})
                .status,
            0);
  ASSERT_TRUE(tmux.shows([](const std::string& screen) { return screen.contains("╰─ ●"); }))
      << tmux.screen();
  EXPECT_THAT(tmux.screen(), HasSubstr("╭─ slow.sorv "));
  EXPECT_EQ(widest_line(tmux.screen()), 80U);

  tmux.command({"resize-window", "-t", "readout", "-x", "50", "-y", "20"});
  ASSERT_TRUE(tmux.shows([](const std::string& screen) {
    return widest_line(screen) <= 50 && count(screen, "╰─") == 1 && screen.contains("╭─ slow");
  })) << tmux.screen();

  tmux.command({"send-keys", "-t", "readout", "C-c"});
  ASSERT_TRUE(tmux.shows([](const std::string& screen) {
    return screen.contains("stopped after");
  })) << tmux.screen();
  std::string screen = tmux.screen();
  EXPECT_THAT(screen, HasSubstr("interrupted after"));
  EXPECT_EQ(count(screen, "╭─"), 1U) << screen;
  // The shell makes the file before stty writes to it.
  auto written = [&] {
    std::error_code failed;
    std::uintmax_t bytes = std::filesystem::file_size(scratch.path("after"), failed);
    return !failed && bytes > 0;
  };
  for (int tries = 0; tries < 100 && !written(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(scratch.read("status"), "1\n");
  EXPECT_EQ(scratch.read("after"), scratch.read("before"));
}

TEST(Readout, ATallFrameScrollsWithTheKeys) {
  test::Scratch scratch;
  std::string document = "state t = 0.0\nevery 0.05 while t < 1000.0 { t <- t + 0.05 }\n";
  for (int i = 0; i < 29; ++i) document += base::format("b{} = {}\n", i, i);
  scratch.write("tall.sorv", document);
  Tmux tmux;
  ASSERT_EQ(tmux.command({"new-session", "-d", "-s", "readout", "-x", "80", "-y", "10", "-c",
                          scratch.folder(), test::build_path("bin/sorvel"), "run", "tall.sorv",
                          "--all", "--show", "detail"})
                .status,
            0);
  ASSERT_TRUE(tmux.shows([](const std::string& screen) { return screen.contains("lines 1–6/"); }))
      << tmux.screen();
  tmux.command({"send-keys", "-t", "readout", "End"});
  const std::regex at_the_end("lines (\\d+)–(\\d+)/\\2 ");
  EXPECT_TRUE(tmux.shows([&](const std::string& screen) {
    return std::regex_search(screen, at_the_end) && !screen.contains("│ b0 ");
  })) << tmux.screen();
}

/// The seconds on the bottom edge of the last frame on the screen.
double last_seconds(const std::string& screen) {
  static const std::regex seconds("● +([0-9]+\\.[0-9]+) s");
  double last = -1;
  for (std::sregex_iterator at(screen.begin(), screen.end(), seconds), end; at != end; ++at) {
    last = std::stod((*at)[1]);
  }
  return last;
}

/// Whether the screen, below its last line that ends with `below`, shows a frame from its top edge
/// to its bottom edge with nothing else in it.
bool shows_a_whole_frame(const std::string& screen, std::string_view below) {
  std::vector<std::string_view> lines = base::lines(screen);
  auto holds = [&](std::string_view line) { return base::trim_end(line).ends_with(below); };
  auto from = std::find_if(lines.rbegin(), lines.rend(), holds).base();
  auto top =
      std::find_if(from, lines.end(), [](std::string_view line) { return line.starts_with("╭─"); });
  auto bottom =
      std::find_if(top, lines.end(), [](std::string_view line) { return line.starts_with("╰─"); });
  return from != lines.begin() && bottom != lines.end() &&
         std::all_of(top + 1, bottom, [](std::string_view line) { return line.starts_with("│"); });
}

/// A run in an interactive shell, stopped with Ctrl-Z for two seconds and brought back with `fg`.
/// Gives the seconds that its frame showed before the stop.
double stop_and_resume(Tmux& tmux, const std::string& folder, const std::string& arguments) {
  EXPECT_EQ(tmux.command({"new-session", "-d", "-s", "readout", "-x", "80", "-y", "16", "-c",
                          folder, "bash", "--norc", "--noprofile", "-i"})
                .status,
            0);
  tmux.command({"send-keys", "-t", "readout", "-l",
                base::format("'{}' run {}", test::build_path("bin/sorvel"), arguments)});
  tmux.command({"send-keys", "-t", "readout", "Enter"});
  EXPECT_TRUE(tmux.shows([](const std::string& screen) { return last_seconds(screen) > 0.5; }))
      << tmux.screen();
  double before = last_seconds(tmux.screen());
  tmux.command({"send-keys", "-t", "readout", "C-z"});
  EXPECT_TRUE(tmux.shows([](const std::string& screen) { return screen.contains("Stopped"); }))
      << tmux.screen();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  tmux.command({"send-keys", "-t", "readout", "-l", "fg"});
  tmux.command({"send-keys", "-t", "readout", "Enter"});
  return before;
}

TEST(Readout, AfterCtrlZAndFgTheFrameIsDrawnWholeAndKeepsItsPace) {
  test::Scratch scratch;
  scratch.write("slow.sorv",
                "state t = 0.0\nevery 0.02 while t < 1000.0 { t <- t + 0.02 }\nmain = t\n");
  std::string document = "state t = 0.0\nevery 0.05 while t < 1000.0 { t <- t + 0.05 }\n";
  for (int i = 0; i < 29; ++i) document += base::format("b{} = {}\n", i, i);
  scratch.write("tall.sorv", document);
  {
    // The shell wrote below the frame while the job was stopped, and the frame comes below that.
    Tmux tmux;
    stop_and_resume(tmux, scratch.folder(), "slow.sorv");
    EXPECT_TRUE(tmux.shows([](const std::string& screen) {
      return screen.contains("Stopped") && shows_a_whole_frame(screen, " fg");
    })) << tmux.screen();
  }
  {
    // A tall frame reads the keys, so Ctrl-Z stops the job in the middle of drawing a frame. The
    // run's clock went on meanwhile, and the frames follow it at their usual pace.
    Tmux tmux;
    double before = stop_and_resume(tmux, scratch.folder(), "tall.sorv --all --show detail");
    EXPECT_TRUE(tmux.shows([&](const std::string& screen) {
      return last_seconds(screen) > before + 2;
    })) << before
        << "\n"
        << tmux.screen();
  }
}

}  // namespace
}  // namespace sorvel_cli
