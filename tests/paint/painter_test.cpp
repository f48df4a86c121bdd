#include <set>

#include "tests/paint/figure.h"
#include "tests/support/scratch.h"
#include "vistrel-paint/layout.h"

namespace vistrel_paint {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr std::string_view given = R"(
port p = 0
hit = tap { p <- 1 }
ten = [0.0, 10.0]
red = { color: rgb(1.0, 0.0, 0.0) }
gap = 0.0 / 0.0
pane = canvas2d(ten, ten) { points(1.0, 1.0) } with hit
side = canvas1d(ten) : { along: "y", thickness: 20 } { marks(1.0) } with hit
foot = canvas1d(ten) : { thickness: 10 } { marks(1.0) } with hit
)";

Picture painted(std::string_view view, std::uint32_t side = 100, double scale = 1) {
  return Figure(base::format("{}main = {}", given, view)).paint(side, side, scale);
}

/// The rectangles of the nodes that carry a control.
std::string hosts(std::string_view view, std::uint32_t side = 100, double scale = 1) {
  return base::join(painted(view, side, scale).controls, ", ", [](const auto& control) {
    return base::format("{:g} {:g} {:g} {:g}", control.rect.x0, control.rect.y0, control.rect.x1,
                        control.rect.y1);
  });
}

TEST(Layout, SharesABlockAmongItsCells) {
  constexpr std::pair<std::string_view, std::string_view> cases[] = {
      {"block { [side, pane, pane] }", "0 0 20 100, 20 0 60 100, 60 0 100 100"},
      {"block : { pad: 5, gap: 2 } { [side, pane], foot }", "5 5 25 83, 27 5 95 83, 5 85 95 95"},
      {"block : { pad: -3, gap: gap } { foot, foot }", "0 0 100 10, 0 10 100 20"},
      {"block : { pad: 60 } { pane } with hit", "0 0 100 100"},
      {"block { text(1) with hit, text(2) with hit }", "0 0 100 50, 0 50 100 100"},
      {"block { text(1) with hit, pane }", "0 0 100 21.6, 0 21.6 100 100"},
      {"block { [pane, block { [side, side] }] }", "0 0 60 100, 60 0 80 100, 80 0 100 100"},
      {R"(block { block : { width: 30, height: 20, justify: "end", align: "center" } { pane }, pane })",
       "70 0 100 20, 0 20 100 100"},
      {"block { block : { height: 15 } { foot, foot, foot } }", "0 0 100 10, 0 10 100 15"},
  };
  for (auto [view, expected] : cases) EXPECT_EQ(hosts(view), expected) << view;
  EXPECT_EQ(hosts("block : { pad: 5 } { [side, pane] }", 200, 2), "10 10 50 190, 50 10 190 190");
  EXPECT_EQ(
      hosts(R"(canvas2d([0, 1], [0, 2]) : { aspect: "equal" } { points(0, 0) } with hit)", 300),
      "75 0 225 300");
}

TEST(Layout, PlacesATextByItsOwnSizeWithoutWrappingIt) {
  Rect rect = painted(R"(block { text("two words") : { justify: "end", align: "end" } with hit })")
                  .controls.at(0)
                  .rect;
  std::vector<paint::Op> ops;
  paint::Canvas canvas(ops, test_fonts(), 1);
  EXPECT_EQ(rect.x1, 100);
  EXPECT_EQ(rect.width(), std::ceil(canvas.measure("two words", layout::text_size).width));
  EXPECT_NEAR(rect.y0, 100 - 21.6, 1e-6);
}

struct Drawn {
  std::string_view element;
  std::vector<std::string> ops;
};

void expect_drawn(std::string_view canvas, std::initializer_list<Drawn> cases) {
  for (const auto& [element, expected] : cases) {
    std::vector<std::string> drawn = painted(base::format("{} {{ {} }}", canvas, element)).drawn;
    for (std::string& op : drawn) op = base::replace_all(op, " [255 0 0]", "");
    EXPECT_THAT(drawn, ElementsAreArray(expected)) << element;
  }
}

TEST(Canvas2D, DrawsWhatIsFiniteAndInside) {
  expect_drawn(
      "canvas2d(ten, ten)",
      {
          {"line([0, 1, 2, 3, 4], [0, 1, gap, 3, 4]) : { color: rgb(1, 0, 0), width: 2 }",
           {"stroke 2 round [M 0 100 L 10 90 M 30 70 L 40 60]"}},
          {"line([1, 2, 3, 4], [5, 25, 5, 6]) : { color: rgb(1, 0, 0), width: 2 }",
           {"stroke 2 round [M 10 50 L 12.5 0 M 27.5 0 L 30 50 L 40 40]"}},
          {"line([5, 6], [-1e30, 1e30]) : { color: rgb(1, 0, 0), width: 2 }",
           {"stroke 2 round [M 55 100 L 55 0]"}},
          {R"(line([0, 1, 2], [1, 2]) : { color: rgb(1, 0, 0), width: [1, 3], interp: "step" })",
           {"stroke 1 round [M 0 90 L 10 90]", "stroke 1 round [M 10 90 L 10 80]",
            "stroke 3 round [M 10 80 L 20 80]"}},
          {"area([0, 1, 2, 3, 4], 0, [1, 1, gap, 1, 19]) : red",
           {"fill [M 0 90 L 10 90 L 10 100 L 0 100 Z]",
            "fill [M 30 90 L 35 0 L 40 0 L 40 100 L 30 100 Z]"}},
          {R"(area([0, 1, 2], [0, 0], [1, 2]) : { color: rgb(1, 0, 0), interp: "step" })",
           {"fill [M 0 90 L 10 90 L 10 80 L 20 80 L 20 100 L 10 100 L 0 100 Z]"}},
          {R"(points([10, 11, gap], [1, 1, 1]) : { color: rgb(1, 0, 0), size: 4, marker: "diamond" })",
           {"fill [M 100 88 L 102 90 L 100 92 L 98 90 Z]"}},
          {R"(points(1, 1) : { color: rgb(1, 0, 0), size: 4, marker: "cross" })",
           {"stroke 1 butt [M 8 88 L 12 92]", "stroke 1 butt [M 8 92 L 12 88]"}},
          {"segments(vec(-5.0, array([5.0, 11.0])), vec(15.0, array([5.0, 11.0]))) : red",
           {"stroke 1 round [M 0 50 L 100 50]"}},
          {R"(labels([1, 20], [0, 0], ["in", "out"]) : { color: rgb(1, 0, 0), anchor: "sw" })",
           {"text sans 11 10 100 0 1 null in"}},
      });
}

TEST(Canvas1D, CountsAcrossItsAxisUpwardsOrToTheRight) {
  constexpr std::string_view arrow =
      R"(marks([2, 10.5]) : { color: rgb(1, 0, 0), across: [0, 0.2], width: 2, caps: ["flat", "arrow"] })";
  constexpr std::string_view span = "span([8, 20]) : { color: rgb(1, 0, 0), across: [0.1, 0.5] }";
  expect_drawn(
      "canvas1d(ten)",
      {
          {arrow, {"stroke 2 butt [M 20 50 L 20 30]", "fill [M 20 24 L 17.5 30 L 22.5 30 Z]"}},
          {span, {"fill [M 80 0 L 100 0 L 100 40 L 80 40 Z]"}},
          {"span([11, 12])", {}},
          {"marks(5) : { color: rgb(1, 0, 0), across: [0, 0.1], width: 1, angle: 90 }",
           {"stroke 1 butt [M 50 50 L 40 50]"}},
      });
  expect_drawn(
      R"(canvas1d(ten) : { along: "y" })",
      {
          {arrow, {"stroke 2 butt [M 50 80 L 70 80]", "fill [M 76 80 L 70 77.5 L 70 82.5 Z]"}},
          {span, {"fill [M 60 0 L 100 0 L 100 20 L 60 20 Z]"}},
          {R"(labels([5], ["a"]) : { color: rgb(1, 0, 0), across: 0.2, anchor: "e" })",
           {"text sans 11 70 50 1 0.5 null a"}},
      });
}

TEST(Canvas1D, KeepsItsLastTickWhereverItsEndFalls) {
  for (int tenths = 1; tenths < 40; ++tenths) {
    std::string view = base::format(
        R"(block : {{ pad: 0.1 * {} }} {{ canvas1d(ten) : {{ along: "y" }} {{ marks(10) }} }})",
        tenths);
    EXPECT_EQ(painted(view).drawn.size(), 1u) << view;
  }
}

// A cut label can say another number, as "-500000.0" without its sign does: a band is as thick
// as its labels need, and a label that the picture's edge would cut is left out whole.
TEST(Canvas1D, DrawsEachLabelWholeOrNotAtAll) {
  EXPECT_THAT(painted(R"(canvas1d(ten) : { along: "y" } {
        labels([0, 5, 10], ["0", "5", "10"]) : { color: rgb(1, 0, 0), across: 0.2, anchor: "e" }
      })")
                  .drawn,
              ElementsAre("text sans 11 [255 0 0] 70 50 1 0.5 null 5"));
  Picture wide = painted(R"(block { [
    canvas1d(ten) : { along: "y", thickness: 40 } {
      labels([5], ["-500000.0"]) : { color: rgb(1, 0, 0), across: 0.2, anchor: "e" }
    } with hit
    pane
  ] })",
                         200);
  EXPECT_THAT(wide.drawn, testing::Contains(testing::EndsWith(" null -500000.0")));
  ASSERT_FALSE(wide.controls.empty());
  EXPECT_GT(wide.controls.front().rect.width(), 60) << "the band grew to hold its label";
}

TEST(Canvas2D, StacksItsProblemsByTheirWrappedHeights) {
  EXPECT_THAT(
      painted("canvas2d([0.0, 1.0 / 0.0], [0.0, 1.0 / 0.0]) { line(ten) }").drawn,
      ElementsAre("text sans 11 [224 108 117] 0 0 0 0 100 × `x`: [0.0 inf] is not displayable",
                  "text sans 11 [224 108 117] 0 29.7 0 0 100 × `y`: [0.0 inf] is not displayable"));
}

TEST(Examples, RenderWithoutAFailureInThem) {
  for (std::string name : {"plot", "widgets"}) {
    Figure figure(test::contents(test::source_path("examples/" + name + ".sorv")));
    EXPECT_THAT(figure.paint(640, 480).drawn, testing::Each(testing::Not(testing::HasSubstr("×"))));

    painter::Drawing drawing =
        paint_document(test_fonts(), figure.scene(), painter::Sheet{{640, 480}});
    auto pixels =
        test_fonts().renderer().render(drawing.scene, drawing.background, 640, 480).value();
    EXPECT_EQ(pixels.at(0, 0), 0xff282c34);
    EXPECT_GT(std::set(pixels.words.begin(), pixels.words.end()).size(), 100u);
  }
}

}  // namespace
}  // namespace vistrel_paint
