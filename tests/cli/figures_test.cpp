#include <gmock/gmock.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using test::run_sorvel;
using testing::HasSubstr;
using testing::StartsWith;

using Words = std::vector<std::string>;

constexpr std::string_view ticking =
    "port t = 0.0\nevery none while t < 1.0 { t <- t + 0.25 }\nmain = text(t)\nwhen = t\n";

/// The width, the height and the number of frames of a PNG, as an outside reader sees it.
std::string read_png(const std::string& path) {
  test::Outcome read = test::run_python(R"(
import os
from PIL import Image
image = Image.open(os.environ["PNG"])
print(image.size[0], image.size[1], getattr(image, "n_frames", 1), image.info.get("duration"))
)",
                                        {.environment = {"PNG=" + path}});
  EXPECT_EQ(read.status, 0) << read.err;
  return read.out;
}

TEST(Figures, AWatchSavesTheExamplePlotAsAPicture) {
  test::Scratch scratch;
  test::Outcome saved =
      run_sorvel({test::source_path("examples/plot.sorv"), "--watch", "stop", "plot.png", "main"},
                 {.folder = scratch.folder()});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.err, "") << "a picture without meshes needs no GPU";
  EXPECT_EQ(read_png(scratch.path("plot.png")), "1280 800 1 1000.0\n");

  test::Outcome doubled = run_sorvel({test::source_path("examples/surface.sorv"), "--watch", "stop",
                                      "out/s.png", "main", "--size", "640x400", "--scale", "2"},
                                     {.folder = scratch.folder()});
  ASSERT_EQ(doubled.status, 0) << doubled.err;
  EXPECT_THAT(doubled.err, StartsWith("sorvel: gpu: "));
  EXPECT_EQ(read_png(scratch.path("out/s.png")), "640 400 1 1000.0\n");
}

TEST(Figures, TicksBecomePicturesFramesOrPages) {
  test::Scratch scratch;
  const std::string doc = scratch.write("t.sorv", ticking);
  auto watch = [&](Words more) {
    Words words{"run", doc, "--size", "40x30"};
    words.insert(words.end(), more.begin(), more.end());
    return run_sorvel(words, {.folder = scratch.folder()});
  };

  ASSERT_EQ(watch({"--watch", "t:0.25", "anim.png", "main"}).status, 0);
  EXPECT_EQ(read_png(scratch.path("anim.png")), "40 30 5 250.0\n");
  ASSERT_EQ(watch({"--watch", "stop", "still.png", "main"}).status, 0);
  EXPECT_EQ(read_png(scratch.path("still.png")), "40 30 1 1000.0\n");

  ASSERT_EQ(
      watch({"--watch", "t:0.5", "f{}.png", "main", "--watch", "t:0.5", "p{}.html", "main"}).status,
      0);
  for (const char* name : {"f00002.png", "p00000.html", "p00002.html"}) {
    EXPECT_TRUE(std::filesystem::exists(scratch.path(name))) << name;
  }
  EXPECT_THAT(test::contents(scratch.path("p00002.html")), HasSubstr("<title>"));

  const test::Outcome raw = watch({"--watch", "t:0.25", "-.rgba", "main"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out.size(), 5u * 40 * 30 * 4) << "frames and nothing else";
  EXPECT_EQ(raw.out.substr(0, 4), std::string("\x28\x2c\x34\xff", 4)) << "the ground, opaque";

  for (const auto& entry : std::filesystem::directory_iterator(scratch.folder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();
  }
}

TEST(Figures, AnAnimationWhoseClockCountsStepsPlaysAtTenFramesASecond) {
  test::Scratch scratch;
  const std::string doc = scratch.write(
      "n.sorv", "port n = 0\nevery none while n < 400 { n <- n + 1 }\nmain = text(n)\n");
  ASSERT_EQ(run_sorvel({"run", doc, "--size", "40x30", "--watch", "n:200", "anim.png", "main"},
                       {.folder = scratch.folder()})
                .status,
            0);
  EXPECT_EQ(read_png(scratch.path("anim.png")), "40 30 3 100.0\n");
}

TEST(Figures, AReaderThatClosesTheRawFramesStopsTheRunAndTheOtherSinksAreWritten) {
  test::Scratch scratch;
  scratch.write("n.sorv", "state n = 0\nevery 0.01 while n < 500 { n <- n + 1 }\nmain = text(n)\n");
  // The reader takes a few frames of 40×30 and goes, as `| head -c 20000` does.
  const test::Outcome closed =
      test::run_python("sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import subprocess
run = subprocess.Popen([sorvel, 'run', 'n.sorv', '--size', '40x30', '--watch', 'n:1', '-.rgba',
                        'main', '--watch', 'n:1', 'anim.png', 'main', '--watch', 'n:1', 'n.tsv',
                        'n', '--checkpoint', 'stop', 'n.h5'],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
run.stdout.read(20000)
run.stdout.close()
print(run.wait())
print(run.stderr.read().decode(), end='')
)",
                       {.folder = scratch.folder()});
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_THAT(closed.out,
              testing::MatchesRegex("1\nsorvel: the watch `-.rgba`: the reader closed the pipe "
                                    "after [0-9]+ frames; the run stopped there\n"));
  EXPECT_THAT(read_png(scratch.path("anim.png")), StartsWith("40 30 "));
  EXPECT_THAT(scratch.read("n.tsv"), StartsWith("time\tn\n0\t0\n1\t1\n"));
  const test::Outcome checkpoint = test::run_python(R"(
import h5py
print(h5py.File('n.h5')['sorvel/stop'].asstr()[()])
)",
                                                    {.folder = scratch.folder()});
  EXPECT_EQ(checkpoint.out, "interrupted\n") << checkpoint.err;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.folder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();
  }
}

TEST(Figures, RefuseWhatTheyCannotDraw) {
  test::Scratch scratch;
  const std::string doc = scratch.write("t.sorv", ticking);
  struct Case {
    Words words;
    std::string err;
  };
  const Case cases[] = {
      {{"--watch", "stop", "a.png", "main", "when"},
       "the watch `a.png`: a figure sink draws one view, and this watch names 2 values"},
      {{"--watch", "stop", "a.png", "when"},
       "the watch `a.png`: a frames watch draws a view — a `block`, a canvas or `text`; `when` is "
       "Real"},
      {{"--watch", "stop", "a.png", "main", "--size", "12"}, "--size: `12` is no `WxH`"},
      {{"--watch", "stop", "a.png", "main", "--scale", "0"}, "--scale: `0` is no positive number"},
      {{"--watch", "stop", "a.png", "main", "--size", "40000x10"},
       "the watch `a.png`: a frame must be at most 32767 pixels on a side; this one is 40000×10"},
  };
  for (const Case& bad : cases) {
    Words words{"run", doc};
    words.insert(words.end(), bad.words.begin(), bad.words.end());
    const test::Outcome outcome = run_sorvel(words, {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 1) << bad.err;
    EXPECT_THAT(outcome.err, HasSubstr("sorvel: " + bad.err));
  }

  ASSERT_EQ(run_sorvel({"run", doc, "--steps", "2", "--watch", "t:0.25", "a.png", "main",
                        "--checkpoint", "stop", "c.h5"},
                       {.folder = scratch.folder()})
                .status,
            0);
  const test::Outcome restarted =
      run_sorvel({"run", doc, "--restart", "c.h5", "--watch", "t:0.25", "a.png", "main"},
                 {.folder = scratch.folder()});
  EXPECT_EQ(restarted.status, 1);
  EXPECT_THAT(restarted.err, HasSubstr("a checkpoint holds no frames"));
}

}  // namespace
}  // namespace sorvel_cli
