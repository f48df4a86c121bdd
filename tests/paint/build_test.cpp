#include "base/match.h"
#include "tests/paint/figure.h"

namespace vistrel_paint {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// A block as its rows in brackets, a canvas as its element count and problems, and a text as is.
/// `~` marks what is running.
std::string outline(const SceneNode& node) {
  auto row = [](const scene::Row& cells) { return "[" + base::join(cells, "|", outline) + "]"; };
  std::string shown = base::match(
      node.form,  //
      [](const SceneNode::Text& text) { return text.text; },
      [&](const SceneNode::Block& block) { return base::join(block.rows, "", row); },
      [](const auto& canvas) {
        return base::format("{}<{}>", canvas.elems.size(), base::join(canvas.problems, "; "));
      });
  return node.running ? "~" + shown : shown;
}

TEST(Build, ShowsEachFailureWhereItHappens) {
  constexpr std::pair<std::string_view, std::string_view> cases[] = {
      {R"(block { ["a", refuse("no"), 2.5], ["b"] })", "[a|× no|2.5][b]"},
      {R"(block { each i in 0..2 { [text(i), text(10 * i)] } })", "[0|0][1|10]"},
      {R"(block { each i in 0..2 { text(each j in 0..2 { i + j }) } })", "[[0, 1]][[1, 2]]"},
      {R"(block { each i in 0..1 { text(refuse(f"at {i}")) } })", "[× at 0]"},
      {"line([0, 1])",
       "× a bare `line` element · put it in a canvas, which states the coordinates it draws "
       "against"},
      {"canvas2d([0, 1], [0.0, 1.0 / 0.0]) { line([0, 1]) }",
       "1<`y`: [0.0, inf] is not displayable>"},
      {"canvas3d : { fov: 3.2 } { [one, one] }",
       "2<`fov` is the vertical field of view in radians, which stands between 0 and pi — got "
       "3.2>"},
  };
  for (auto [view, expected] : cases) {
    Figure figure(base::format("one = points(array([vec(0.0, 0.0, 0.0)]))\nmain = {}", view));
    EXPECT_EQ(outline(figure.scene()), expected) << view;
  }
}

// A List in brackets on a line of the block is a row; one that a name gives is a row for each item.
TEST(Build, LaysOutAListByHowTheBlockIsGivenIt) {
  constexpr std::pair<std::string_view, std::string_view> cases[] = {
      {"block { pair }", "[a][b]"},
      {"block { [pair] }", "[a|b]"},
      {"block { [pair, text(\"c\")] }", "[a|b|c]"},
      {"block { grid }", "[a|b][c]"},
      {"block { numbers }", "[[1, 2]]"},
  };
  for (auto [view, expected] : cases) {
    Figure figure(
        base::format("pair = [text(\"a\"), text(\"b\")]\ngrid = [pair, [text(\"c\")]]\n"
                     "numbers = [1, 2]\nmain = {}",
                     view));
    EXPECT_EQ(outline(figure.scene()), expected) << view;
  }
}

TEST(Build, NestsEightViewsBelowTheRoot) {
  auto innermost = [](std::size_t blocks) {
    return outline(
        Figure("main = " + base::repeat("block { ", blocks) + "7" + base::repeat(" }", blocks))
            .scene());
  };
  EXPECT_THAT(innermost(9), HasSubstr("[7]"));
  EXPECT_THAT(innermost(10), HasSubstr("[view nesting too deep]"));
}

TEST(Build, GivesEqualScenesUntilThePictureChanges) {
  Figure figure(R"(use std::*
port xr = [0.0, 1.0]
port yr = [0.0, 1.0]
port k = 1.0
port unread = 0
ys = array([0.0, 0.0 / 0.0, 1.0])
main = block { panel(line(k * ys), xr, yr, ticks(xr)), xband(xr, ticks(xr)), slider(k, [0.0, 2.0]) }
)");
  SceneNode first = figure.scene();
  figure.write("unread", Value::integer(1));
  EXPECT_TRUE(figure.scene() == first);
  figure.write("k", Value::real(2));
  EXPECT_FALSE(figure.scene() == first);
}

/// A host that answers as a window's does while it recomputes.
struct Busy : build::Host {
  explicit Busy(Figure& figure) : now(figure.graph, figure.evaluator) {}

  build::EvalResult resolve(NodeId node) override {
    return node == changed ? Value::integer(3) : now.resolve(node);
  }
  build::Answer resolve_held(NodeId node, bool) override {
    if (node == pending) return {std::nullopt, true};
    return {resolve(node), node == stale || holding};
  }
  std::optional<build::Hold> view_hold(NodeId, std::span<const NodeId>) override { return hold; }
  bool disclose(NodeId, std::vector<NodeId>, std::vector<NodeId>, bool held, bool waits) override {
    return held || waits;
  }
  void shown(NodeId, NodeId node, std::optional<Value>) override { told.push_back(node); }
  bool holding_layout(bool flag) override { return std::exchange(holding, flag); }
  mesh::ChannelRef channel(NodeId, const value::Child&) override { return display; }

  build::Sync now;
  std::optional<NodeId> pending, stale;
  std::optional<NodeId> changed;  ///< Has become 3 since its view was computed.
  std::optional<build::Hold> hold;
  mesh::ChannelRef display;
  std::vector<NodeId> told;
  bool holding = false;
};

TEST(Build, MarksWhatIsPendingOrHeldAndNothingElse) {
  Figure figure("late = 1 + 1\nold = block { 5 }\nmain = block { [late, old, 7] }");
  Busy host(figure);
  host.pending = figure.node("late");
  host.stale = figure.node("old");
  EXPECT_EQ(outline(figure.scene(host)), "[~|~[~5]|7]");
}

TEST(Build, SaysWhichSettingNoLongerSuitsAnOlderView) {
  constexpr std::string_view cases[][3] = {
      {"rgb(1, 0, 0)", "block : { color: it } { 1 }",
       "× `block`: `color` is a Color, and this is Int"},
      {R"("end")", "block : { align: it, justify: it } { 1 }",
       R"(× `block`: `align` must be one of "start" "center" "end" "stretch"; this `align` is Int)"},
      {"[0, 2]", "canvas1d(it) { marks(1) }",
       "1<`frame`: expected something conforming to Frame, got Int>"},
      {R"("equal")", "canvas2d([0, 1], [0, 1]) : { aspect: it } { points(0, 0) }",
       R"(1<`aspect`: how a canvas fills its track is "free" "equal", and this is Int>)"},
      {"Camera(vec(0.0, 0.0, 0.0), viewpoint(0.1, 0.2), 1.0)",
       "canvas3d : { camera: it } { points(array([vec(0.0, 0.0, 0.0)])) }",
       "1<expected a Camera, got Int — use `Camera(focus, pose, distance)` to create one>"},
  };
  for (auto [setting, view, expected] : cases) {
    Figure figure(base::format("use std::*\nit = {}\nmain = {}", setting, view));
    Busy host(figure);
    host.changed = figure.node("it");
    EXPECT_EQ(outline(figure.scene(host)), expected) << view;
  }
}

TEST(Build, DrawsAHeldCanvasWithTheFrameItHad) {
  Figure figure("r = [0.0, 9.0]\nold = marks(1.0)\nnew = marks(2.0)\nmain = canvas1d(r) { new }");
  Busy host(figure);
  host.pending = figure.node("new");
  EXPECT_EQ(outline(figure.scene(host)), "~0<>");

  host.told.clear();
  host.hold = {{{figure.node("r"), Value::frame(2, 2)}},
               {{figure.node("new"), figure.eval("old")}},
               {figure.node("new")}};
  SceneNode held = figure.scene(host);
  EXPECT_EQ(outline(held), "~1<>");
  EXPECT_EQ(held.as<SceneNode::Canvas1D>()->frame, (Frame{1, 3}));
  EXPECT_THAT(host.told, ElementsAre());
}

TEST(Build, ComputesDeferredColoursUnlessTheDisplayDoes) {
  struct OwnsAll : sorvel_eval::eval::Custody {
    bool owns(NodeId) const override { return true; }
  };
  auto build = [](std::string_view elements, std::size_t colors) {
    Figure figure(base::format(R"(
cloud = points(for i in 0..3 {{ vec(i, 0.0, 0.0) }}) : {{ color: for i in 0..{} {{ rgb(0.5 * i, 0, 0) }} }}
main = canvas3d {{ {} }})",
                               colors, elements));
    figure.evaluator.custody = std::make_shared<OwnsAll>();
    Busy host(figure);
    host.display = std::make_shared<mesh::Channel>();
    return *figure.scene(host).as<SceneNode::Canvas3D>();
  };
  scene::SceneCloud alone = std::get<scene::SceneCloud>(build("cloud", 3).elems.at(0));
  EXPECT_TRUE(alone.display && std::holds_alternative<value::Deferred>(alone.color));
  scene::SceneCloud second = std::get<scene::SceneCloud>(build("cloud, cloud", 3).elems.at(1));
  EXPECT_FALSE(second.display);
  EXPECT_EQ(std::get<ArrayRef>(second.color)->count(), 3u);
  EXPECT_EQ(build("cloud, cloud", 2).problems.size(), 2u);
}

TEST(Chrome, TakesTheGroundOfMainOverTheThemeOverTheDefault) {
  using painter::chrome::Chrome;
  Figure figure(R"(theme = (bg: hex("#102030"), fg: hex("#ffffff"), err: 3)
main = block : { color: rgba(1.0, 0.0, 0.0, 0.5) } { 1 })");
  build::Sync host(figure.graph, figure.evaluator);
  Chrome themed = Chrome::derive({}, figure.value("theme"));
  EXPECT_EQ(themed.bg, Color::from_rgba8(0x10, 0x20, 0x30));
  EXPECT_EQ(themed.fg, Color::from_rgba8(255, 255, 255));
  EXPECT_EQ(themed.err, Color::from_rgba8(0xe0, 0x6c, 0x75));
  EXPECT_EQ(Chrome::derive(ground_of(host, figure.value("main")), figure.value("theme")).bg,
            Color::from_rgba8(255, 0, 0));
}

}  // namespace
}  // namespace vistrel_paint
