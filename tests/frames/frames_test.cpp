#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <numbers>
#include <optional>
#include <sstream>

#include "base/text.h"
#include "platform/os/file.h"
#include "tests/support/document.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/wgsl_validator.h"
#include "vistrel/frames.h"
#include "vistrel/log.h"
#include "vistrel/snapshot.h"

namespace vistrel::mesh3d {
extern const std::string_view mesh_wgsl, sort_wgsl;
}
namespace vistrel::figure {
extern const std::string_view player_js;
}

namespace vistrel::frames {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

/// A document with the sink that draws its `main`.
struct Watched : test::Document {
  explicit Watched(std::string_view source, std::uint32_t width = 320, std::uint32_t height = 200,
                   double scale = 1)
      : Document(source), frames(Frames::open(width, height, scale).value()) {
    EXPECT_THAT(messages, IsEmpty()) << source;
  }

  Request request() {
    std::optional<sorvel::graph::NodeId> theme;
    if (std::ranges::find(elaborated.symbols, "theme", &sorvel::graph::Symbol::name) !=
        elaborated.symbols.end()) {
      theme = node("theme");
    }
    return {graph, theme, evaluator, node("main"), "main"};
  }

  Frames frames;
};

/// The chunks of a PNG file, by their four-letter names, in order.
std::vector<std::pair<std::string, std::string>> chunks(std::string_view file) {
  std::vector<std::pair<std::string, std::string>> found;
  const auto word = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(file[at])) << 24 |
           std::uint32_t(std::uint8_t(file[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(file[at + 2])) << 8 | std::uint8_t(file[at + 3]);
  };
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = word(at);
    found.emplace_back(file.substr(at + 4, 4), file.substr(at + 8, length));
    at += 12 + length;
  }
  return found;
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) word = word << 8 | std::uint8_t(bytes[at + i]);
  return word;
}

constexpr std::string_view flat = R"(
use std::*
main = canvas2d([0.0, 4.0], [0.0, 4.0]) {
  line([0.0, 1.0, 2.0, 3.0, 4.0], [0.0, 3.0, 1.0, 4.0, 2.0]) : { width: 3.0 }
  points([1.0, 3.0], [1.0, 3.0]) : { size: 12.0 }
  labels([2.0], [2.0], ["two"])
}
)";

TEST(Frames, APictureWithoutMeshesNeedsNoGpuAndLogsNothing) {
  Watched watched(flat);
  const std::uint64_t before = log::shared()->newest();
  const platform::png::Picture picture = watched.frames.rgba(watched.request()).value();
  EXPECT_EQ(log::shared()->newest(), before);
  ASSERT_EQ(picture.pixels.size(), 320u * 200);
  std::set<std::uint32_t> colors(picture.pixels.begin(), picture.pixels.end());
  EXPECT_GT(colors.size(), 3u) << "the figure is blank";
  for (std::uint32_t pixel : colors) EXPECT_EQ(pixel >> 24, 0xFFu) << "every pixel is opaque";

  Watched twice(flat, 640, 400, 2);
  EXPECT_EQ(twice.frames.rgba(twice.request()).value().pixels.size(), 640u * 400);
}

TEST(Frames, RefusesWhatIsNotAViewAndFramesTooLarge) {
  Watched number("main = 3");
  EXPECT_EQ(number.frames.rgba(number.request()).error(),
            "a frames watch draws a view — a `block`, a canvas or `text`; `main` is Int");
  Watched failing("main = text(1 / 0)");
  EXPECT_THAT(failing.frames.rgba(failing.request()).error(), HasSubstr("`main`: "));
  Watched huge(flat, 40000, 10);
  EXPECT_EQ(huge.frames.rgba(huge.request()).error(),
            "a frame must be at most 32767 pixels on a side; this one is 40000×10");
}

TEST(Frames, WritesAPngThroughAHiddenName) {
  test::Scratch scratch;
  Watched watched(flat);
  const std::string path = scratch.path("out/frames/a.png");
  ASSERT_TRUE(watched.frames.png(watched.request(), path));
  EXPECT_THAT(test::listed(scratch.path("out/frames")), testing::ElementsAre("a.png"));
  const std::string file = test::contents(path);
  EXPECT_EQ(file.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto found = chunks(file);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().first, "IHDR");
  EXPECT_EQ(big_endian(found.front().second, 0), 320u);
  EXPECT_EQ(big_endian(found.front().second, 4), 200u);
  EXPECT_EQ(found.back().first, "IEND");
}

TEST(Frames, FollowNoLinkThatStandsAtTheirHiddenNames) {
  test::Scratch scratch;
  Watched watched(flat);
  const std::string victim = scratch.write("victim", "kept");
  for (const char* suffix : {"writing", "frames"}) {
    std::filesystem::create_symlink(victim,
                                    scratch.path(base::format(".out.png.{}.{}", getpid(), suffix)));
  }
  ASSERT_TRUE(watched.frames.movie(watched.request(), scratch.path("out.png")));
  ASSERT_TRUE(watched.frames.finish(scratch.path("out.png"), 1));
  ASSERT_TRUE(watched.frames.png(watched.request(), scratch.path("out.png")));
  EXPECT_EQ(test::contents(victim), "kept");
  EXPECT_THAT(test::listed(scratch.folder()), testing::ElementsAre("out.png", "victim"));
}

TEST(Frames, TicksIntoAnAnimationGiveItsFrames) {
  test::Scratch scratch;
  Watched watched("use std::*\nport k = 0\nmain = text(k) with tap { k <- k + 1 }");
  const std::string path = scratch.path("anim.png");
  for (int tick = 0; tick < 3; ++tick) {
    watched.write("k", sorvel::value::Value::integer(tick));
    ASSERT_TRUE(watched.frames.movie(watched.request(), path));
  }
  ASSERT_EQ(test::listed(scratch.folder()).size(), 1u) << "only the spool";
  EXPECT_EQ(std::filesystem::file_size(scratch.folder() + "/" + test::listed(scratch.folder())[0]),
            3u * 320 * 200 * 4);
  ASSERT_TRUE(watched.frames.finish(path, 0.04));
  EXPECT_THAT(test::listed(scratch.folder()), testing::ElementsAre("anim.png"));

  const auto found = chunks(test::contents(path));
  std::vector<std::string> names;
  for (const auto& [name, data] : found) names.push_back(name);
  EXPECT_THAT(names, testing::ElementsAre("IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL",
                                          "fdAT", "IEND"));
  EXPECT_EQ(big_endian(found[1].second, 0), 3u) << "frames";
  const std::string& control = found[2].second;
  EXPECT_EQ(control.substr(20, 4), std::string("\0\x28\x03\xe8", 4)) << "a delay of 40/1000";
  EXPECT_TRUE(watched.frames.finish(scratch.path("never.png"), 1));
  EXPECT_FALSE(std::filesystem::exists(scratch.path("never.png")));
}

TEST(Snapshots, TakeTheNumberAfterTheHighestOfTheirStem) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  const Case cases[] = {
      {{"snap-0001.png", "snap-7.png", "snap-x.png", "other-9.png"}, "snap-0008.png"},
      {{"snap-+12.png", "snap-40.PNG", "snap-50.png.txt"}, "snap-0013.png"},
      {{"snap-.png", "snap--3.png", "snap-++4.png", "snap-99999999999.png"}, "snap-0001.png"},
      {{"snap-12345.png"}, "snap-12346.png"},
  };
  for (const Case& one : cases) {
    test::Scratch scratch;
    for (const std::string& name : one.names) scratch.write(name, "");
    const snapshot::Numbered next = snapshot::next_path(scratch.folder(), "snap");
    EXPECT_EQ(next.path, scratch.path(one.expected)) << one.names[0];
  }
  test::Scratch scratch;
  EXPECT_EQ(snapshot::next_path(scratch.path("absent"), "snap").path,
            scratch.path("absent/snap-0001.png"));
}

TEST(Snapshots, AnAnimationHoldsTheFramesItAnnouncedAtADelayOfWholeMilliseconds) {
  test::Scratch scratch;
  const platform::png::Picture pixel{1, 1, {0xFF0000FF}};
  auto opened = [&](std::uint32_t frames, double frames_per_second) {
    platform::os::File file =
        platform::os::File::open(scratch.path("a.png"), O_RDWR | O_CREAT | O_TRUNC).value();
    snapshot::Apng animation =
        snapshot::Apng::open(file.descriptor(), 1, 1, frames, frames_per_second).value();
    return std::pair(std::move(file), std::move(animation));
  };
  // Delays in thousandths of a second, clamped into what a frame control holds.
  for (auto [frames_per_second, delay] : {std::pair(3.0, 333u), {0.001, 65535u}, {5000.0, 1u}}) {
    auto [file, animation] = opened(1, frames_per_second);
    ASSERT_TRUE(animation.frame(pixel));
    ASSERT_TRUE(std::move(animation).finish());
    const auto found = chunks(test::contents(scratch.path("a.png")));
    ASSERT_EQ(found[2].first, "fcTL");
    EXPECT_EQ(big_endian(found[2].second, 20) >> 16, delay) << frames_per_second;
  }
  {
    auto [file, animation] = opened(0, 1);
    ASSERT_TRUE(animation.frame(pixel)) << "no frames announces one";
    EXPECT_EQ(animation.frame(pixel).error(),
              "the animation was opened for 1 frame(s), and every one is already written");
  }
  auto [file, animation] = opened(3, 1);
  ASSERT_TRUE(animation.frame(pixel));
  ASSERT_TRUE(animation.frame(pixel));
  EXPECT_EQ(std::move(animation).finish().error(),
            "the animation was opened for 3 frame(s); 2 were written");
}

TEST(Snapshots, ALargeAnimationReadsBackAsItsFramesWereGiven) {
  // Large enough to be deflated in several strips, with runs for the filters to find and noise
  // that they cannot predict, so that matches reach back across the edges of the strips.
  test::Scratch scratch;
  constexpr std::uint32_t width = 1000, height = 700;
  std::vector<platform::png::Picture> given;
  std::uint32_t noise = 1;
  for (std::uint32_t frame = 0; frame < 2; ++frame) {
    platform::png::Picture picture{width, height};
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        noise = noise * 1664525 + 1013904223;
        const bool is_noise = (y / 50 + frame) % 3 == 0;
        picture.pixels.push_back(is_noise ? noise : 0xFF000000 | (x / 7 + frame) << 8 | y / 3);
      }
    }
    scratch.write("frame" + std::to_string(frame), picture.bytes());
    given.push_back(std::move(picture));
  }
  {
    platform::os::File file =
        platform::os::File::open(scratch.path("a.png"), O_RDWR | O_CREAT | O_TRUNC).value();
    snapshot::Apng animation =
        snapshot::Apng::open(file.descriptor(), width, height, 2, 10).value();
    for (const platform::png::Picture& picture : given) ASSERT_TRUE(animation.frame(picture));
    ASSERT_TRUE(std::move(animation).finish());
  }
  const test::Outcome read = test::run_python(R"(
import os
from PIL import Image
image = Image.open(os.path.join(os.environ["FOLDER"], "a.png"))
for frame in range(image.n_frames):
    image.seek(frame)
    with open(os.path.join(os.environ["FOLDER"], f"frame{frame}"), "rb") as given:
        print(image.convert("RGBA").tobytes() == given.read())
)",
                                              {.environment = {"FOLDER=" + scratch.folder()}});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "True\nTrue\n");
}

TEST(Frames, AThreeDimensionalCanvasDrawsOnTheGpuWithItsNearerFaceInFront) {
  // Two squares across the whole view, the red one nearer the camera and drawn first.
  Watched watched(R"(
use std::*
square(x) = vec([x, x, x, x], [-2.0, 2.0, -2.0, 2.0], [-2.0, -2.0, 2.0, 2.0])
main = canvas3d : { camera: Camera(vec(0.0, 0.0, 0.0), rot(vec(0.0, 0.0, 0.0)), 2.0) } {
  faces(square(1.0), [0, 1, 2, 1, 3, 2]) : { color: rgb(1.0, 0.0, 0.0) }
  faces(square(-1.0), [0, 1, 2, 1, 3, 2]) : { color: rgb(0.0, 0.0, 1.0) }
}
)",
                  64, 64);
  const std::uint64_t before = log::shared()->newest();
  const Result<platform::png::Picture> picture = watched.frames.rgba(watched.request());
  ASSERT_TRUE(picture) << picture.error();
  const std::uint32_t middle = picture->pixels[32 * 64 + 32];
  EXPECT_GT(middle & 0xFF, 0x80u) << std::hex << middle;
  EXPECT_EQ(middle >> 16 & 0xFF, 0u) << std::hex << middle;

  std::vector<std::string> gpu;
  for (const log::Record& record : log::shared()->records) {
    if (record.seq >= before) gpu.push_back(record.message);
  }
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_THAT(gpu[0], testing::StartsWith("gpu: "));
  ASSERT_TRUE(watched.frames.rgba(watched.request()));
  EXPECT_EQ(log::shared()->newest(), before + 1) << "the device is opened once";
}

TEST(Frames, AHeatMapGivesEveryPixelTheColourOfItsCell) {
  // Cells of 20 by 20 pixels, whose edges fall between pixels: none may show a seam, a blend, the
  // ground, or a neighbour's colour. Row 0 of the field is the bottom one.
  Watched watched(R"(
use std::*
palette = [hex("#ff0000"), hex("#00ff00"), hex("#0000ff"), hex("#ffff00"), hex("#00ffff"), hex("#ff00ff")]
field = for (i, j) in [2, 3] { palette[3 * i + j] }
main = canvas2d([0.0, 3.0], [0.0, 2.0]) { cells(field, [0.0, 3.0], [0.0, 2.0]) }
)",
                  60, 40);
  const Result<platform::png::Picture> picture = watched.frames.rgba(watched.request());
  ASSERT_TRUE(picture) << picture.error();
  constexpr std::uint32_t palette[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
                                       0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      const std::uint32_t cell = 3 * ((39 - y) / 20) + x / 20;
      const std::uint32_t pixel = picture->pixels[y * 60 + x];
      if (pixel != palette[cell] && wrong++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << pixel;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(Frames, CellsPaintedAsPixelsAreThePixelsOfTheirTriangles) {
  // Each canvas is drawn as written and again behind a face that draws nothing, which leaves every
  // face after it to the mesh pass. Cells of eight colours whose channels encode exactly, so that
  // a pixel given to the wrong cell shows; a field with gaps leaves the ground. The skewed lattice,
  // the cell whose halves differ and the cells behind another mesh are no image, so must still be
  // the triangles' pixels.
  constexpr std::string_view common = R"(
use std::*
nan = 0.0 / 0.0
palette = [hex("#000000"), hex("#ff0000"), hex("#00ff00"), hex("#0000ff"), hex("#ffff00"), hex("#00ffff"), hex("#ff00ff"), hex("#ffffff")]
tiles(m, n) = for (i, j) in [m, n] { palette[mod(3 * i + 5 * j + i * j, 8)] }
gaps(m, n) = for (i, j) in [m, n] { if mod(i + 2 * j, 5) == 0 then rgb(nan, 0.0, 0.0) else palette[mod(i + j, 8)] }
skewed = flatten(for (i, j) in [7, 9] { vec(0.3 * j + 0.1 * i, 0.4 * i) })
halves = faces(nodes([0.0, 1.0], [0.0, 1.0], 3, 3), tris(3, 3)) : { color: palette }
blank = faces(vec([0.0, 1.0, 0.0], [0.0, 0.0, 1.0]), [0, 1, 2]) : { color: rgb(nan, 0.0, 0.0) }
)";
  struct Case {
    std::string_view body;
    bool is_image;
  };
  constexpr Case cases[] = {
      {"cells(tiles(16, 32), [0.0, 4.0], [0.0, 3.0])", true},    // edges on pixel centres
      {"cells(tiles(37, 23), [0.3, 3.7], [2.9, 0.1])", true},    // falling rows, uneven cells
      {"cells(tiles(150, 211), [0.0, 4.0], [0.0, 3.0])", true},  // several cells a pixel
      {"cells(tiles(5, 3), [-1.3, 5.1], [-0.7, 2.2])", true},    // cut by the canvas's edges
      {"cells(gaps(19, 29), [0.0, 4.0], [0.0, 3.0])", true},     // colours that are no number
      {"faces(skewed, tris(7, 9)) : { color: concat(flatten(tiles(6, 8)), flatten(tiles(6, 8))) }",
       false},
      {"halves", false},
      {"halves\n cells(tiles(5, 7), [0.0, 4.0], [0.0, 3.0])", false},
  };
  for (const auto& [body, is_image] : cases) {
    std::vector<std::vector<std::uint32_t>> drawn;
    for (std::string_view before : {"", "blank\n"}) {
      Watched watched(base::format("{}main = canvas2d([0.0, 4.0], [0.0, 3.0]) {{\n{}{}\n}}\n",
                                   common, before, body),
                      97, 61);
      const std::uint64_t logged = log::shared()->newest();
      const Result<platform::png::Picture> picture = watched.frames.rgba(watched.request());
      ASSERT_TRUE(picture) << body << ": " << picture.error();
      if (before.empty()) {
        EXPECT_EQ(log::shared()->newest() == logged, is_image) << body << ": opened the device";
      }
      drawn.push_back(picture->pixels);
    }
    std::size_t differ = 0;
    for (std::size_t k = 0; k < drawn[0].size(); ++k) differ += drawn[0][k] != drawn[1][k];
    EXPECT_EQ(differ, 0u) << body;
    EXPECT_GT(std::set(drawn[0].begin(), drawn[0].end()).size(), 3u) << body << " is blank";
  }
}

TEST(Frames, AFaceWithACornerOrAColourThatIsNoNumberIsLeftOut) {
  // Cells of 20 by 20 pixels over three quarters of the canvas, the middle one of the lower row
  // without a colour; over the upper left one, two triangles, of which one has a corner at NaN.
  Watched watched(R"(
use std::*
nan = 0.0 / 0.0
palette = [hex("#ff0000"), rgb(nan, 0.0, 0.0), hex("#0000ff"), hex("#ffff00"), hex("#00ffff"), hex("#ff00ff")]
field = for (i, j) in [2, 3] { palette[3 * i + j] }
corners = vec([0.0, 1.0, 0.0, 1.0, nan], [1.0, 1.0, 2.0, 2.0, 2.0])
main = canvas2d([0.0, 4.0], [0.0, 2.0]) {
  cells(field, [0.0, 3.0], [0.0, 2.0])
  faces(corners, [0, 1, 2, 1, 3, 4]) : { color: hex("#ffffff") }
}
)",
                  80, 40);
  const Result<platform::png::Picture> picture = watched.frames.rgba(watched.request());
  ASSERT_TRUE(picture) << picture.error();
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return picture->pixels[y * 80 + x]; };
  const std::uint32_t ground = at(70, 20);
  EXPECT_EQ(at(30, 30), ground);
  EXPECT_EQ(at(10, 30), 0xFF0000FFu);
  EXPECT_EQ(at(5, 15), 0xFFFFFFFFu);
  EXPECT_EQ(at(15, 3), 0xFF00FFFFu);
}

TEST(Frames, ACloudBlendsItsPointsFromTheFarthestToTheNearest) {
  // Two halves of a disc over one another: red nearer the camera than blue, in either order.
  std::vector<std::uint32_t> middles;
  for (std::string_view order : {"1.0, -1.0", "-1.0, 1.0"}) {
    Watched watched(base::format(R"(
use std::*
xs = array([{}])
main = canvas3d : {{ camera: Camera(vec(0.0, 0.0, 0.0), rot(vec(0.0, 0.0, 0.0)), 2.0) }} {{
  points(vec(xs, 0.0 * xs, 0.0 * xs)) : {{
    size: 30.0, color: interp([-1.0, 1.0], [rgba(0.0, 0.0, 1.0, 0.5), rgba(1.0, 0.0, 0.0, 0.5)], xs)
  }}
}}
)",
                                 order),
                    64, 64);
    const Result<platform::png::Picture> picture = watched.frames.rgba(watched.request());
    ASSERT_TRUE(picture) << picture.error();
    middles.push_back(picture->pixels[32 * 64 + 32]);
  }
  EXPECT_EQ(middles[0], middles[1]);
  EXPECT_GT(middles[0] & 0xFF, middles[0] >> 16 & 0xFF)
      << std::hex << middles[0] << " is not redder";
}

TEST(Frames, ACloudSeenFromTheOtherSideIsOrderedAgain) {
  // The red half is nearer the camera, and then, with the camera turned about, the blue.
  Watched watched(R"(
use std::*
port angle = 0.0
xs = array([1.0, -1.0])
main = canvas3d : { camera: Camera(vec(0.0, 0.0, 0.0), rot(vec(0.0, 0.0, angle)), 2.0) } {
  points(vec(xs, 0.0 * xs, 0.0 * xs)) : {
    size: 30.0, color: interp([-1.0, 1.0], [rgba(0.0, 0.0, 1.0, 0.5), rgba(1.0, 0.0, 0.0, 0.5)], xs)
  }
}
)",
                  64, 64);
  std::vector<std::uint32_t> middles;
  for (double angle : {0.0, std::numbers::pi, std::numbers::pi, 0.0}) {
    watched.write("angle", sorvel::value::Value::real(angle));
    const Result<platform::png::Picture> picture = watched.frames.rgba(watched.request());
    ASSERT_TRUE(picture) << picture.error();
    middles.push_back(picture->pixels[32 * 64 + 32]);
  }
  auto red = [](std::uint32_t pixel) { return pixel & 0xFF; };
  auto blue = [](std::uint32_t pixel) { return pixel >> 16 & 0xFF; };
  EXPECT_GT(red(middles[0]), blue(middles[0])) << std::hex << middles[0];
  EXPECT_GT(blue(middles[1]), red(middles[1])) << std::hex << middles[1];
  EXPECT_EQ(middles[2], middles[1]);
  EXPECT_EQ(middles[3], middles[0]);
}

TEST(Frames, TheExamplesDrawWholeAtEitherScale) {
  test::Scratch scratch;
  constexpr std::pair<std::string_view, bool> examples[] = {
      {"plot", false}, {"widgets", false}, {"heatmap", true}, {"surface", true}, {"cloud", true}};
  for (auto [name, has_meshes] : examples) {
    for (double scale : {1.0, 2.0}) {
      const std::string source = test::source_path(base::format("examples/{}.sorv", name));
      Watched watched(test::contents(source), 800 * scale, 560 * scale, scale);
      const std::string page = scratch.path(base::format("{}.html", name));
      EXPECT_EQ(watched.frames.page(watched.request(), name, page).value() > 0, has_meshes) << name;
      EXPECT_THAT(test::contents(page), testing::Not(HasSubstr("×"))) << name << " shows a failure";

      const Result<platform::png::Picture> picture = watched.frames.rgba(watched.request());
      ASSERT_TRUE(picture) << name << ": " << picture.error();
      std::set<std::uint32_t> colors(picture->pixels.begin(), picture->pixels.end());
      EXPECT_GT(colors.size(), 100u) << name;
    }
  }
}

/// Headless Chromium, which may read the files beside the page, with what `--dump-dom` gives.
test::Outcome browse(const std::string& page, std::vector<std::string> options = {"--dump-dom"}) {
  std::vector<std::string> command{"chromium",
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--hide-scrollbars",
                                   "--allow-file-access-from-files",
                                   "--enable-logging=stderr",
                                   "--virtual-time-budget=5000"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back("file://" + page);
  return test::run(command);
}

/// The console's messages among the browser's own.
std::vector<std::string> console_lines(std::string_view err) {
  std::vector<std::string> lines;
  for (std::string_view line : base::lines(err)) {
    if (line.find("CONSOLE") != std::string_view::npos) lines.emplace_back(line);
  }
  return lines;
}

TEST(Frames, APageShowsItsTextsAsTextInABrowser) {
  test::Scratch scratch;
  Watched watched(R"(use std::*
main = block { text("a </script> b") })");
  const std::string path = scratch.path("page.html");
  EXPECT_EQ(watched.frames.page(watched.request(), "x < y", path).value(), 0u);
  EXPECT_THAT(test::contents(path), testing::Not(HasSubstr("a </script>")));

  const test::Outcome browser = browse(path);
  ASSERT_EQ(browser.status, 0) << browser.err;
  EXPECT_THAT(browser.out, HasSubstr("<title>x &lt; y</title>"));
  EXPECT_THAT(browser.out, HasSubstr(">a &lt;/script&gt; b</span>"));
  EXPECT_THAT(console_lines(browser.err), IsEmpty());
}

TEST(Frames, APageLooksInABrowserAsOurPictureDoes) {
  test::Scratch scratch;
  Watched watched(test::contents(test::source_path("examples/plot.sorv")), 800, 560);
  ASSERT_TRUE(watched.frames.png(watched.request(), scratch.path("ours.png")));
  EXPECT_EQ(watched.frames.page(watched.request(), "plot", scratch.path("page.html")).value(), 0u);
  const test::Outcome browser =
      browse(scratch.path("page.html"),
             {"--window-size=800,560", "--screenshot=" + scratch.path("page.png")});
  ASSERT_EQ(browser.status, 0) << browser.err;
  EXPECT_THAT(console_lines(browser.err), IsEmpty());

  // Text is drawn by the browser's own rasterizer, so single pixels may differ along the glyphs.
  const test::Outcome compared = test::run_python(
      R"(
import os
import numpy as np
from PIL import Image
ours, theirs = (np.asarray(Image.open(os.environ[name]).convert("RGB"), dtype=int)
                for name in ("OURS", "THEIRS"))
assert ours.shape == theirs.shape, (ours.shape, theirs.shape)
apart = np.abs(ours - theirs).max(axis=2)
print(f"{np.mean(apart > 32):.4f} {apart.mean():.2f}")
)",
      {.environment = {"OURS=" + scratch.path("ours.png"), "THEIRS=" + scratch.path("page.png")}});
  ASSERT_EQ(compared.status, 0) << compared.err;
  double far_apart = 1, mean = 255;
  ASSERT_TRUE(std::istringstream(compared.out) >> far_apart >> mean) << compared.out;
  EXPECT_LT(far_apart, 0.01) << compared.out;
  EXPECT_LT(mean, 2) << compared.out;
}

TEST(Frames, ABrowserPlaysTheAnimationFrameByFrame) {
  test::Scratch scratch;
  Watched watched(R"(use std::*
port k = 0
main = block : { color: [rgb(1.0, 0.0, 0.0), rgb(0.0, 1.0, 0.0), rgb(0.0, 0.0, 1.0)][k] } {}
  with tap { k <- k + 1 })",
                  64, 48);
  for (int tick = 0; tick < 3; ++tick) {
    watched.write("k", sorvel::value::Value::integer(tick));
    ASSERT_TRUE(watched.frames.movie(watched.request(), scratch.path("anim.png")));
  }
  ASSERT_TRUE(watched.frames.finish(scratch.path("anim.png"), 0.25));

  const std::string page = scratch.write("decode.html", R"(<!doctype html>
<title>pending</title>
<script>
(async () => {
  try {
    const bytes = new Uint8Array(await (await fetch("anim.png")).arrayBuffer());
    const decoder = new ImageDecoder({ data: bytes, type: "image/png" });
    await decoder.tracks.ready;
    await decoder.completed;
    const track = decoder.tracks.selectedTrack;
    const seen = [];
    for (let i = 0; i < track.frameCount; ++i) {
      const { image } = await decoder.decode({ frameIndex: i });
      const canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const [red, green, blue] = context.getImageData(2, 2, 1, 1).data;
      seen.push(`${red},${green},${blue} for ${image.duration / 1000} ms`);
    }
    document.title = `${track.animated ? "animated" : "still"}: ${seen.join("; ")}`;
  } catch (error) {
    document.title = `failed: ${error}`;
  }
})();
</script>
)");
  // The decoder works beside the page's clock, so a busy machine may dump the page before it ends,
  // as it did five times in a row while every core ran another test.
  test::Outcome browser;
  for (int attempt = 0; attempt < 20; ++attempt) {
    browser = browse(page);
    if (!browser.out.contains("<title>pending</title>")) break;
  }
  ASSERT_EQ(browser.status, 0) << browser.err;
  EXPECT_THAT(browser.out, HasSubstr("<title>animated: 255,0,0 for 250 ms; 0,255,0 for 250 ms; "
                                     "0,0,255 for 250 ms</title>"));
}

TEST(Frames, TheShadersAndThePlayerPassStrictJudges) {
  const std::vector<std::string> shaders{std::string(mesh3d::mesh_wgsl),
                                         std::string(mesh3d::sort_wgsl)};
  EXPECT_THAT(test::validate_wgsl(shaders), testing::Each(IsEmpty()));
  test::Scratch scratch;
  const test::Outcome checked =
      test::run({"node", "--check", scratch.write("player.mjs", figure::player_js)});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

}  // namespace
}  // namespace vistrel::frames
