// The window as a person uses it, on an X server of the test's own: it is driven with xdotool, and
// judged by the screen, the document's file and what the terminal readout wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/virtual_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// `sorvel view`, in the background, with its output in files of the scratch folder.
class Viewer {
 public:
  /// `environment` holds words such as "NAME=value". The viewer works in `folder` of the scratch
  /// folder, and its output lies in the scratch folder itself.
  Viewer(const test::Scratch& scratch, const std::string& document,
         std::vector<std::string> environment = {}, std::string_view folder = "")
      : scratch_(scratch) {
    pid_ = fork();
    if (pid_ == 0) {
      for (std::string& word : environment) putenv(word.data());
      if (chdir(scratch.path(folder).c_str()) != 0) _exit(126);
      if (!freopen(scratch.path("out.txt").c_str(), "w", stdout) ||
          !freopen(scratch.path("err.txt").c_str(), "w", stderr)) {
        _exit(126);
      }
      std::string program = test::build_path("bin/sorvel");
      execl(program.c_str(), program.c_str(), "view", document.c_str(), "--show", "summary",
            nullptr);
      _exit(127);
    }
  }

  ~Viewer() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  /// The exit status, once the process has ended within `patience`.
  std::optional<int> ended(std::chrono::milliseconds patience) {
    for (auto deadline = Clock::now() + patience; !status_ && Clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return status_;
  }

  /// Ctrl-C, as in the terminal that runs it.
  void interrupt() const { kill(pid_, SIGINT); }

  /// The values of `port` that the readout has shown, in order.
  std::vector<double> shown(const std::string& port) const {
    std::string text = scratch_.read("err.txt");
    // A line still being written has not reached the frame's right edge.
    std::regex value("│ " + port + " = ([-0-9.e]+) +│");
    std::vector<double> values;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), value);
         it != std::sregex_iterator(); ++it) {
      values.push_back(std::stod((*it)[1]));
    }
    return values;
  }

 private:
  const test::Scratch& scratch_;
  pid_t pid_ = 0;
  std::optional<int> status_;
};

template <class Done>
bool eventually(Done done, std::chrono::seconds patience = 20s) {
  for (auto deadline = Clock::now() + patience; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    if (done()) return true;
  }
  return false;
}

/// A wave that an update moves, with a slider that sets its speed.
std::string simulation() { return test::contents(test::source_path("tests/support/wave.sorv")); }

class Window : public testing::Test {
 protected:
  std::vector<std::uint32_t> figure() const { return display_.pixels(0, 0, 640, 340); }

  /// `then` follows at once, as the same batch of events.
  void drag(int from_x, int to_x, int y, std::vector<std::string> then = {}) const {
    std::vector<std::string> words{"mousemove",
                                   std::to_string(from_x),
                                   std::to_string(y),
                                   "mousedown",
                                   "1",
                                   "mousemove",
                                   std::to_string((from_x + to_x) / 2),
                                   std::to_string(y),
                                   "mousemove",
                                   std::to_string(to_x),
                                   std::to_string(y),
                                   "mouseup",
                                   "1"};
    words.insert(words.end(), then.begin(), then.end());
    display_.xdotool(words);
  }

  /// As an editor saves: a reader sees the old text or the new, and never a part.
  void edit(const std::string& text) const {
    scratch_.write(".sim.sorv.edit", text);
    std::filesystem::rename(scratch_.path(".sim.sorv.edit"), scratch_.path("sim.sorv"));
  }

  bool keeps_rising(const Viewer& viewer, const std::string& port) const {
    std::size_t seen = viewer.shown(port).size();
    if (!eventually([&] { return viewer.shown(port).size() > seen + 2; })) return false;
    std::vector<double> values = viewer.shown(port);
    return std::is_sorted(values.begin() + (seen ? seen - 1 : 0), values.end());
  }

  test::VirtualDisplay display_;
  test::Scratch scratch_;
};

TEST_F(Window, RunsSavesAndReloadsADocument) {
  scratch_.write("sim.sorv", simulation());
  Viewer viewer(scratch_, "sim.sorv");
  std::string id = display_.take_window("vistrel.*sim.sorv");

  std::vector<std::uint32_t> first = figure();
  ASSERT_TRUE(eventually([&] { return figure() != first; })) << "the picture never moved";

  // The thumb of `speed` stands at a quarter of the slider's track. The key saves the drag's value.
  drag(400, 550, 376, {"key", "s"});
  ASSERT_TRUE(eventually(
      [&] { return !scratch_.read("sim.sorv").starts_with("use std::*\nport speed = 1.0   #"); }));
  std::string saved = scratch_.read("sim.sorv");
  EXPECT_TRUE(std::regex_search(saved, std::regex("port speed = [0-9.]+   # how fast"))) << saved;
  EXPECT_EQ(saved.substr(saved.find("\nstate")), simulation().substr(simulation().find("\nstate")));

  // An edit keeps the state; a broken one holds the run, and its repair lets it go on.
  edit(base::replace_all(saved, "width: 2.0", "width: 4.0"));
  EXPECT_TRUE(keeps_rising(viewer, "t"));
  edit(base::replace_all(saved, "x = spread(", "x = spread(("));
  EXPECT_TRUE(eventually([&] { return scratch_.read("err.txt").contains("must close with"); }));
  edit(saved);
  EXPECT_TRUE(keeps_rising(viewer, "t"));

  // A value that is not saved holds the first close back, and the second discards it.
  drag(550, 420, 376);
  display_.request_close(id);
  EXPECT_FALSE(viewer.ended(1500ms));

  display_.xdotool({"windowsize", "--sync", id, "640", "800"});
  display_.xdotool({"mousemove", "600", "200", "key", "p"});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(scratch_.path("sim-0001.png")); }));
  std::string png;
  ASSERT_TRUE(eventually([&] { return (png = scratch_.read("sim-0001.png")).size() > 24; }));
  auto word = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(png[at])) << 24 |
           std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
  };
  EXPECT_EQ(word(16), 640u);
  EXPECT_EQ(word(20), 774u);

  display_.request_close(id);
  EXPECT_EQ(viewer.ended(20s), 0);
  EXPECT_EQ(scratch_.read("sim.sorv"), saved);
}

// Ctrl-C is the window's close: values that are not saved hold the first back, with a word in
// the terminal, and a second soon after discards them.
TEST_F(Window, CtrlCClosesAsTheWindowDoes) {
  scratch_.write("sim.sorv", simulation());
  Viewer viewer(scratch_, "sim.sorv");
  display_.take_window("vistrel.*sim.sorv");
  std::vector<std::uint32_t> first = figure();
  ASSERT_TRUE(eventually([&] { return figure() != first; })) << "the picture never moved";
  drag(400, 550, 376);
  ASSERT_TRUE(eventually([&] { return figure() != first; }));
  std::this_thread::sleep_for(500ms);
  viewer.interrupt();
  EXPECT_TRUE(eventually([&] {
    return scratch_.read("err.txt").contains(
        "1 unsaved value — s in the window saves, Ctrl-C again within 3 seconds discards");
  }));
  EXPECT_FALSE(viewer.ended(500ms));
  viewer.interrupt();
  EXPECT_EQ(viewer.ended(20s), 0);
  EXPECT_EQ(scratch_.read("sim.sorv"), simulation());

  Viewer saved(scratch_, "sim.sorv");
  display_.take_window("vistrel.*sim.sorv");
  std::this_thread::sleep_for(500ms);
  saved.interrupt();
  EXPECT_EQ(saved.ended(20s), 0) << "nothing to lose";
}

TEST_F(Window, OrbitsACanvasAndOpensItsScreensAboveTheMeshes) {
  scratch_.write("solid.sorv", R"(use std::*
port cam = Camera(vec(0.5, 0.5, 0.0), viewpoint(0.6, 0.4), 3.0)
surface = for (i, j) in [6, 6] { vec(0.2 * i, 0.2 * j, 0.3 * sin(1.0 * i) * cos(1.0 * j)) }
main = canvas3d : { camera: cam } { sheet(surface), wire(surface) } with orbit(cam)
)");
  Viewer viewer(scratch_, "solid.sorv");
  std::string id = display_.take_window("vistrel.*solid.sorv");
  std::vector<std::uint32_t> before;
  ASSERT_TRUE(eventually([&] {
    before = figure();
    return std::ranges::count(before, before.front()) < std::ssize(before) - 2000;
  })) << "no mesh was drawn";

  // The screen shows the meshes as the snapshot does, channel for channel.
  display_.xdotool({"mousemove", "600", "200", "key", "p"});
  ASSERT_TRUE(eventually([&] {
    return test::run_python(
               "from PIL import Image\n"
               "Image.open('solid-0001.png').convert('RGB').save('solid.ppm')\n",
               {.folder = scratch_.folder()})
               .status == 0;
  }));
  std::string snapshot = scratch_.read("solid.ppm");
  std::string_view header = "P6\n640 400\n255\n";
  ASSERT_TRUE(snapshot.starts_with(header)) << snapshot.substr(0, 16);
  std::vector<std::uint32_t> shown = display_.pixels(0, 0, 640, 400);
  std::ptrdiff_t unlike = 0;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    const char* rgb = snapshot.data() + header.size() + 3 * at;
    for (int channel = 0; channel < 3; ++channel) {
      int drawn = std::uint8_t(rgb[channel]);
      int seen = shown[at] >> (16 - 8 * channel) & 0xff;
      if (std::abs(drawn - seen) > 8) {
        ++unlike;
        break;
      }
    }
  }
  EXPECT_LT(unlike, std::ssize(shown) / 100) << "pixels unlike the snapshot";

  // In one motion, so that the camera has one place after the drag, and the picture one state.
  display_.xdotool(
      {"mousemove", "200", "200", "mousedown", "1", "mousemove", "420", "200", "mouseup", "1"});
  std::vector<std::uint32_t> panel_before;
  auto panel = [&] { return display_.pixels(0, 240, 640, 150); };
  ASSERT_TRUE(eventually([&] {
    if (figure() == before) return false;
    // Twice alike, so that a picture read while the server wrote it is not taken.
    panel_before = panel();
    return panel() == panel_before;
  })) << "the drag did not orbit the camera";
  for (std::string_view screen : {"l", "t"}) {
    display_.xdotool({"key", std::string(screen)});
    EXPECT_TRUE(eventually([&] { return panel() != panel_before; })) << screen;
    display_.xdotool({"key", std::string(screen)});
    EXPECT_TRUE(eventually([&] { return panel() == panel_before; })) << screen;
  }
  // The keys of the table step its filter through nine words and its order through three.
  display_.xdotool({"key", "t"});
  std::vector<std::uint32_t> table;
  ASSERT_TRUE(eventually([&] {
    table = panel();
    return table != panel_before && panel() == table;
  }));
  for (auto [key, turn] : {std::pair{"f", 9}, std::pair{"o", 3}}) {
    display_.xdotool({"key", key});
    EXPECT_TRUE(eventually([&] { return panel() != table; })) << key;
    for (int step = 1; step < turn; ++step) display_.xdotool({"key", key});
    EXPECT_TRUE(eventually([&] { return panel() == table; })) << key;
  }
  // Escape closes a screen that is open, as its own key does.
  display_.xdotool({"key", "Escape"});
  EXPECT_TRUE(eventually([&] { return panel() == panel_before; })) << "t";
  display_.xdotool({"key", "l"});
  EXPECT_TRUE(eventually([&] { return panel() != panel_before; })) << "l";
  display_.xdotool({"key", "Escape"});
  EXPECT_TRUE(eventually([&] { return panel() == panel_before; })) << "l";
  display_.request_close(id);
  display_.request_close(id);
  EXPECT_EQ(viewer.ended(20s), 0);
}

// A snapshot into a folder that is gone: its failure reaches the terminal, and its notice leaves
// the footer, though no input follows the frame that wrote them.
TEST_F(Window, WhatAFrameLeavesIsTakenUpWithoutAnInput) {
  scratch_.write("still.sorv", "main = block { text(\"still\") }\n");
  std::filesystem::create_directory(scratch_.path("gone"));
  Viewer viewer(scratch_, "../still.sorv", {}, "gone");
  std::string id = display_.take_window("vistrel.*still.sorv");
  // Where the notice stands, left of the buttons, which the failure turns red.
  auto footer = [&] { return display_.pixels(0, 400, 400, 26); };
  display_.xdotool({"mousemove", "600", "200"});
  std::vector<std::uint32_t> quiet;
  ASSERT_TRUE(eventually([&] {
    quiet = footer();
    return std::ranges::count(quiet, quiet.front()) < std::ssize(quiet) && footer() == quiet;
  })) << "no footer was drawn";

  std::filesystem::remove(scratch_.path("gone"));
  display_.xdotool({"key", "p"});
  EXPECT_TRUE(eventually([&] { return footer() != quiet; }, 5s)) << "no notice";
  EXPECT_TRUE(eventually(
      [&] { return scratch_.read("err.txt").contains("snapshot: could not write still-0001.png"); },
      5s))
      << scratch_.read("err.txt");
  EXPECT_TRUE(eventually([&] { return footer() == quiet; }, 10s)) << "the notice stayed";

  display_.request_close(id);
  EXPECT_EQ(viewer.ended(20s), 0);
}

// A press is the first event of a drag, so a click binds where it took hold, as a drag does.
TEST_F(Window, AClickOnAPannedCanvasIsADragThatGoesNowhere) {
  scratch_.write("pan.sorv",
                 "use std::*\nport xr = [0.0, 4.0]\nport yr = [0.0, 1.0]\n"
                 "main = canvas2d(xr, yr) { line([0.0, 4.0], [0.0, 1.0]) } with nav(xr, yr)\n");
  Viewer viewer(scratch_, "pan.sorv");
  std::string id = display_.take_window("vistrel.*pan.sorv");
  // A press before the canvas is laid out would fall on no canvas.
  ASSERT_TRUE(eventually([&] {
    std::vector<std::uint32_t> shown = figure();
    return std::ranges::count(shown, shown.front()) < std::ssize(shown);
  })) << "no line was drawn";
  display_.xdotool({"mousemove", "300", "150", "click", "1"});
  drag(300, 200, 150);
  display_.xdotool({"key", "s"});
  ASSERT_TRUE(eventually([&] { return !scratch_.read("pan.sorv").contains("xr = [0.0, 4.0]"); }));
  EXPECT_FALSE(scratch_.read("err.txt").contains("grab")) << scratch_.read("err.txt");
  display_.request_close(id);
  EXPECT_EQ(viewer.ended(20s), 0);
}

// The focus starts on the first stepper, and Tab moves it and its frame to the second.
TEST_F(Window, FramesTheFocusedHost) {
  scratch_.write("steps.sorv",
                 "use std::*\nport a = 0\nport b = 0\n"
                 "main = block : { pad: 12, gap: 8 } { stepper(a, 5), stepper(b, 5) }\n");
  Viewer viewer(scratch_, "steps.sorv");
  std::string id = display_.take_window("vistrel.*steps.sorv");
  // Where the frame's inner stroke, blue at 0.6, lies over its outer one at 40/255 over the
  // ground, the window's top left pixel, read from the same picture since the first frame may not
  // have come yet.
  auto over = [](std::uint32_t under, double alpha) {
    std::uint32_t blended = 0;
    for (int shift : {16, 8, 0}) {
      double below = under >> shift & 0xff, blue = 0x4285f4 >> shift & 0xff;
      blended |= std::uint32_t(std::lround(below + (blue - below) * alpha)) << shift;
    }
    return blended;
  };
  auto ring = [&] {
    std::vector<std::uint32_t> shown = figure(), places;
    std::uint32_t stroke = over(over(shown.front(), 40 / 255.0), 0.6);
    for (std::uint32_t at = 0; at < shown.size(); ++at) {
      bool near = true;
      for (int shift : {16, 8, 0}) {
        near &= std::abs(int(shown[at] >> shift & 0xff) - int(stroke >> shift & 0xff)) <= 4;
      }
      if (near) places.push_back(at);
    }
    return places;
  };
  std::vector<std::uint32_t> first;
  ASSERT_TRUE(eventually([&] { return (first = ring()).size() > 100; })) << first.size();
  display_.xdotool({"key", "Tab"});
  std::vector<std::uint32_t> second;
  EXPECT_TRUE(eventually([&] {
    second = ring();
    return second.size() > 100 && std::ranges::find_first_of(first, second) == first.end();
  })) << second.size();
  display_.request_close(id);
  EXPECT_EQ(viewer.ended(20s), 0);
}

TEST_F(Window, TracesItsOpeningUntilTheFirstFrame) {
  scratch_.write("sim.sorv", simulation());
  Viewer viewer(scratch_, "sim.sorv", {"SORVEL_TRACE="});
  std::string id = display_.take_window("vistrel.*sim.sorv");
  ASSERT_TRUE(
      eventually([&] { return scratch_.read("err.txt").contains("first frame presented"); }));
  display_.xdotool({"mousemove", "600", "200", "key", "l"});
  display_.request_close(id);
  ASSERT_EQ(viewer.ended(20s), 0);

  std::vector<std::string> labels;
  std::string err = scratch_.read("err.txt");
  for (std::string_view line : base::lines(err)) {
    std::cmatch parts;
    if (std::regex_match(line.begin(), line.end(), parts,
                         std::regex("sorvel: trace: +[0-9.]+ ms +(·|[0-9.]+ ms) +(.*)"))) {
      labels.push_back(parts[2]);
    }
  }
  std::vector<std::string> opening{"arguments",
                                   "window::run entered",
                                   "event loop built",
                                   "Session::new (load + elaborate)",
                                   "font_context (the shipped faces)",
                                   "WinApp::new",
                                   "run_app",
                                   "first main_scene",
                                   "create_window",
                                   "device (adapter + device)",
                                   "create_surface",
                                   "create (whole)",
                                   "walk dispatched",
                                   "redraw entered",
                                   "scene rendered",
                                   "frame acquired",
                                   "mesh + chrome passes encoded",
                                   "submit + present",
                                   "first frame presented (whole redraw)"};
  auto at = labels.begin();
  for (const std::string& label : opening) {
    at = std::find(at, labels.end(), label);
    ASSERT_NE(at, labels.end()) << "no " << label << " in order among\n"
                                << base::join(labels, "\n");
  }
  // Once the frame is on the screen, the window and its session trace nothing more.
  for (++at; at != labels.end(); ++at) {
    EXPECT_FALSE(at->starts_with("event") || at->starts_with("walk") || at->starts_with("redraw"))
        << *at;
  }
}

TEST(WindowWithoutDisplay, FailsAtOnce) {
  test::Scratch scratch;
  scratch.write("doc.sorv", "main = 1\n");
  test::Outcome outcome = test::run_sorvel(
      {"view", "doc.sorv"},
      {.folder = scratch.folder(), .environment = {"DISPLAY=", "WAYLAND_DISPLAY="}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("sorvel: a window needs an X11 or Wayland display") &&
              std::ranges::count(outcome.err, '\n') == 1)
      << outcome.err;
}

}  // namespace
