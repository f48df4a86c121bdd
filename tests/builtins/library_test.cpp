// The views and controls of the standard library, computed. Its values are tested in the language.
#include <gtest/gtest.h>

#include "base/text.h"
#include "sorvel/value/view.h"
#include "tests/builtins/figures.h"
#include "tests/support/document.h"

namespace sorvel::value {
namespace {

constexpr std::string_view ports = R"(use std::*
port xr = [0.0, 8.0]
port yr = [2.0, 4.0]
port whole = [0, 8]
port level = 0.5
port k = 0
port on = true
port chosen = "a"
state pointer: Real|None = none
port cam = Camera(vec(0.0, 0.0, 0.0), viewpoint(0.0, 0.0), 4.0)
options = ["a", "b", "c"]
greys = [hex("#000"), hex("#fff")]
surface = for (i, j) in [2, 2] { vec(i, j, 0.0) }
)";

struct Figure : test::Document {
  explicit Figure(std::string_view view, std::string_view more = "")
      : Document(base::format("{}{}\nmain = {}", ports, more, view)) {
    EXPECT_EQ(base::join(messages, "\n"), "") << view;
  }

  Value held(const Child& child) {
    if (const auto* computed = child.as<Child::Val>()) return computed->value;
    if (const auto* walk = child.as<Child::Walk>()) return Value::list(walk->items);
    if (const auto* failed = child.as<Child::Failed>()) throw std::runtime_error(failed->why);
    auto result = evaluator.eval(graph, child.node);
    if (!result) throw std::runtime_error(result.error().text());
    return *result;
  }

  /// A view with every setting and cell that it states, computed as a host would.
  std::string describe(const Value& shown) {
    auto each = [this](const Value& item) { return describe(item); };
    if (shown.is_list()) return "[" + base::join(shown.as_list(), ", ", each) + "]";
    if (!shown.is_view()) return shown.fmt();
    const ViewVal& view = shown.as_view();
    if (const auto* element = view.as<ElemVal>()) return test::describe(*element);
    Value::List parts;
    for (const Child* child : view.children()) {
      Value part = held(*child);
      if (!part.is_absent() && part != Value::str("stretch")) parts.push_back(part);
    }
    return std::string(view.kind_word()) + "(" + base::join(parts, ", ", each) + ")";
  }

  /// Fires the control of `main` with that kind or key, and lists the ports as it leaves them.
  std::string fire(std::string_view word) {
    Value view = value("main");
    Value gesture = value("measured");
    for (const ControlVal& control : *view.as_view().controls()) {
      if (word != (control.state.empty() ? name(control.kind) : control.state[0].as_str()))
        continue;
      std::vector<std::pair<std::string, Value>> batch;
      for (const auto& [port, write] : control.batch()) {
        auto result = evaluator.eval_write(graph, write.node, write.bound, &gesture, nullptr);
        if (!result) return test::shown(result);
        batch.emplace_back(port, *result);
      }
      for (const auto& [port, written] : batch) write(port, written);
      return base::join(control.ports, ", ",
                        [this](const Written& to) { return to.port + " = " + show(to.port); });
    }
    return "no such control";
  }
};

TEST(Library, ViewsDrawWhatTheyState) {
  constexpr std::pair<std::string_view, std::string_view> cases[] = {
      {"xband(xr, array([2.0]))",
       "canvas1d(marks [2] [0.15,0.5] [0] [1] [#56b6c2] 0 0, labels [2] [2.0] [0.5,0] 0.1 "
       "[#abb2bf], [0.0, 8.0], 30, \"x\")"},
      {"yband(yr, 1)",
       "canvas1d(marks [2 4] [0.25,0.5] [0] [1.5] [#56b6c2] 0 0, labels [2 4] [2.0 4.0] [1,0.5] "
       "0.2 [#abb2bf], [2.0, 4.0], 64, \"y\")"},
      {"gridlines(xr, yr, [1.0], [3.0])",
       "[segments [1] [2] [1] [4] [#3e4451] [1], segments [0] [3] [8] [3] [#3e4451] [1]]"},
      {"panel(points([1], [3]), xr, yr, [1.0])",
       "canvas2d(area [0 8] [2 2] [4 4] [#353b45] 0, segments [1] [2] [1] [4] [#3e4451] [1], "
       "segments [0 0 0 0 0] [2 2.5 3 3.5 4] [8 8 8 8 8] [2 2.5 3 3.5 4] [#3e4451] [1], points [1] "
       "[3] [5] [#56b6c2] 0, [0.0, 8.0], [2.0, 4.0], \"free\")"},
      {"knob(level, xr)",
       "canvas1d(span 0 8 -0.18 -0.1 #3e4451, marks [0.5] [-0.32,0] [0] [1.5] [#56b6c2] 0 1, "
       "labels [0.5] [0.5] [0.5,1] 0 [#abb2bf], [0.0, 8.0], 30, \"x\")"},
      {"slider(level, xr)",
       "canvas1d(span 0 8 -0.08 0.08 #3e4451, marks [0.5] [-0.42,0.42] [0] [4] [#56b6c2] 1 1, "
       "[0.0, 8.0], 24, \"x\")"},
      {"toggle(on)",
       "canvas1d(span 0 1 -0.25 0.25 #56b6c2, marks [0.8] [-0.42,0.42] [0] [5] [#abb2bf] 1 1, "
       "[0.0, 1.0], 24, \"x\")"},
      {R"(button("go", tap { k <- 1 }))",
       "block(text(\"go\", hex(\"#abb2bf\"), \"center\", \"center\"), 0, 0, hex(\"#56b6c2\"), 32)"},
      {"pick(chosen, k, pointer, options)",
       "canvas1d(span -2 -1 -0.42 0.42 #363a43, span 0 1 -0.42 0.42 #3e4451, labels [0.5 1.5 2.5] "
       "[a b c] [0.5,0.5] 0 [#abb2bf], [0.0, 3], 40, \"x\")"},
      {"stepper(k, 3)",
       "canvas1d(labels [0.5 2.5] [- +] [0.5,0.5] 0 [#56b6c2], labels [1.5] [0] [0.5,0.5] 0 "
       "[#abb2bf], [0.0, 3.0], 28, \"x\")"},
      {R"(tabs(readout(level), 1, [readout(k), readout(k, "k")]))",
       "block(text(\"0.5\", hex(\"#abb2bf\")), text(\"k = 0\", hex(\"#abb2bf\")), 0, 0)"},
      {"legend([0.0, 1.0], greys, [0.0, 1.0])",
       "canvas1d(marks [0 1] [-0.4,0.4] [0] [9] [#000000 #ffffff] 1 1, labels [0 1] [0.0 1.0] "
       "[0.5,0] -0.45 [#abb2bf], [0.0, 1.0], 34, \"x\")"},
      {"swatch(k, greys)",
       "canvas1d([span 0 1 -0.42 0.42 #000000, span 1 2 -0.42 0.42 #ffffff], span 0 1 -0.5 -0.34 "
       "#abb2bf, [0.0, 2], 28, \"x\")"},
      {"cells(reshape(array(greys), [1, 2]), xr, yr)",
       "faces [0,2 4,2 8,2 0,4 4,4 8,4] [0 1 3 1 2 4 1 4 3 2 5 4] [#000000 #ffffff #000000 "
       "#ffffff] 0"},
      {"sheet(surface)", "faces [0,0,0 0,1,0 1,0,0 1,1,0] [0 1 2 1 3 2] [#56b6c2] 0"},
      {"wire(surface) : { width: 2.0 }",
       "edges [0,0,0 0,1,0 1,0,0 1,1,0] [0 1 2 3 0 2 1 3] [#56b6c2] 0 [2]"},
  };
  for (auto [view, drawn] : cases) {
    Figure figure(view);
    EXPECT_EQ(figure.describe(figure.value("main")), drawn) << view;
  }
}

TEST(Library, AColorbarShadesAStripOfSixtyFourRows) {
  Figure figure("colorbar(ramp(xr, greys), greys, xr, [4.0])");
  std::string drawn = figure.describe(figure.value("main"));
  for (const char* part : {"faces [0,0 0.3,0 0,0.127 0.3,0.127 ", " 0,8 0.3,8] [0 1 2 2 3 4 ",
                           " 125 127 126] [#000000 #000000 ", " #ffffff #ffffff] 1, ",
                           "segments [0.34] [4] [0.44] [4] ", "labels [0.5] [4] [4.0] [0,0.5] "}) {
    EXPECT_TRUE(drawn.contains(part)) << part << " is not in " << drawn;
  }
}

TEST(Library, TheRootsThemeRecolorsTheWidgets) {
  Figure figure("[slider(level, xr), panel(line([1]), xr, yr, [1.0])]", "theme = nord");
  std::string drawn = figure.describe(figure.value("main"));
  for (const char* ink : {"#88c0d0", "#434c5e", "#3b4252"}) EXPECT_TRUE(drawn.contains(ink)) << ink;
  for (const char* ink : {"#56b6c2", "#3e4451", "#353b45"})
    EXPECT_FALSE(drawn.contains(ink)) << ink;
}

TEST(Library, ControlsWriteTheirPorts) {
  constexpr std::string_view on_a_band = "measured = (at: 0.75, grab: 0.5, factor: 2.0)";
  constexpr std::string_view in_a_plane =
      "measured = (at: vec(0.75, 0.0), grab: vec(0.5, 0.25), factor: 2.0)";
  constexpr std::string_view camera =
      "canvas3d : { camera: cam } with orbit(cam) with dolly(cam) with recenter(cam, vec(1, 2, 3))";
  struct Case {
    std::string_view view, gesture;
    /// Each control in turn, and what the ports hold after it.
    std::vector<std::pair<std::string_view, std::string_view>> firings;
  };
  const Case cases[] = {
      {"xband(xr, [2.0])",
       on_a_band,
       {{"scrub", "xr = [-2.0, 6.0]"}, {"wheel", "xr = [1.0, 5.0]"}}},
      {"xband(whole, [2.0])", on_a_band, {{"scrub", "whole = [-2.0, 6.0]"}}},
      {"yband(yr, 4)", on_a_band, {{"scrub", "yr = [1.5, 3.5]"}, {"wheel", "yr = [2.25, 3.25]"}}},
      {"panel(line([1]), xr, yr, [1.0])",
       in_a_plane,
       {{"scrub", "xr = [-2.0, 6.0], yr = [2.5, 4.5]"},
        {"wheel", "xr = [1.0, 5.0], yr = [2.5, 3.5]"}}},
      {"canvas2d(xr, yr) with navx(xr)",
       in_a_plane,
       {{"scrub", "xr = [-2.0, 6.0]"}, {"wheel", "xr = [1.0, 5.0]"}}},
      {"colorbar(ramp(yr, magma), magma, yr, ticks(yr))",
       in_a_plane,
       {{"scrub", "yr = [2.5, 4.5]"}, {"wheel", "yr = [2.5, 3.5]"}}},
      {"canvas1d(xr) with stretch(yr, xr)", on_a_band, {{"scrub", "yr = [2.0, 6.0]"}}},
      {"canvas1d(xr) with stretch(yr, [0, 4])", on_a_band, {{"scrub", "yr = [3.0, 4.0]"}}},
      {"knob(level, xr)", on_a_band, {{"scrub", "level = 6.0"}}},
      {"slider(level, [0, 4])", on_a_band, {{"scrub", "level = 3.0"}}},
      {"toggle(on)", on_a_band, {{"tap", "on = false"}, {"tap", "on = true"}}},
      {R"(button("go", tap { k <- k + 5 }))", on_a_band, {{"tap", "k = 5"}}},
      {"stepper(k, 3)", on_a_band, {{"left", "k = 2"}, {"tap", "k = 0"}, {"right", "k = 1"}}},
      {"stepper(k, 3)", "measured = (at: 0.25)", {{"tap", "k = 2"}}},
      {"swatch(k, okabe)", on_a_band, {{"tap", "k = 6"}, {"right", "k = 7"}, {"left", "k = 6"}}},
      {"pick(chosen, k, pointer, options)",
       on_a_band,
       {{"tap", R"(chosen = "a", k = 0)"},
        {"hover", "pointer = 2.25"},
        {"tap", R"(chosen = "c", k = 2)"},
        {"left", R"(chosen = "b", k = 1)"},
        {"right", R"(chosen = "c", k = 2)"}}},
      {"pick(chosen, k, pointer, options)", "measured = none", {{"hover", "pointer = none"}}},
      {camera,
       "measured = (at: vec(0.75, 0.5), grab: vec(0.5, 0.5), factor: 2.0)",
       {{"scrub", "cam = Camera(vec(0.0, 0.0, 0.0), rot([0.0, 0.0, -0.7854]), 4.0)"},
        {"wheel", "cam = Camera(vec(0.0, 0.0, 0.0), rot([0.0, 0.0, -0.7854]), 8.0)"},
        {"r", "cam = Camera(vec(1.0, 2.0, 3.0), rot([0.0, 0.0, -0.7854]), 8.0)"}}},
      {camera,
       "measured = (at: vec(0.5, 0.75), grab: vec(0.5, 0.5))",
       {{"scrub", "cam = Camera(vec(0.0, 0.0, 0.0), rot([0.0, 0.7854, 0.0]), 4.0)"}}},
  };
  for (const Case& row : cases) {
    Figure figure(row.view, row.gesture);
    for (auto [control, after] : row.firings) {
      EXPECT_EQ(figure.fire(control), after) << control << " on " << row.view;
    }
  }
}

}  // namespace
}  // namespace sorvel::value
