#include <gmock/gmock.h>

#include "base/text.h"
#include "sorvel/graph/workspace/library.h"
#include "tests/support/elaboration.h"

namespace sorvel::graph {
namespace {

using testing::IsEmpty;

constexpr std::string_view ports = R"(use std::*
port xr = [0.0, 1.0]
port yr = [0.0, 2.0]
port level = 0.5
port k = 0
port on = true
port chosen = "a"
state pointer: Real|None = none
port cam = Camera(vec(0.0, 0.0, 0.0), viewpoint(0.3, 0.2), 4.0)
ts = ticks(xr)
inks = for (i, j) in [2, 3] { rgb(0.0, 0.5, 1.0) }
surface = for (i, j) in [2, 3] { vec(i, j, 0.0) }
)";

constexpr std::string_view uses[] = {
    "[sq(2), midpoint(1, 2), fraction(xr, 0.5), reach(xr), slide(xr, 1), zoom([0, 10], 0.5, 2)]",
    "[spread(xr, 5), place(pointer, xr), place(vec(0.5, 0.5), xr, yr), place(none, xr, yr)]",
    "[Site(1, 2), Space(site(0), extent(2)), Ray(vec(0.0), vec(1.0)), turn(cam, 0.1, 0)]",
    "canvas3d : { camera: cam } { sheet(surface), wire(surface) } with orbit(cam) with dolly(cam)",
    "canvas3d : { camera: cam } { sheet(surface) } with recenter(cam, vec(0.0, 0.0, 1.0))",
    "[cycle(nord), slots(theme), diverging(light), sequential(themes[themenames[k]])]",
    "[okabe, ramp(xr, maps[mapnames[k]]), striprow(3), striptris(3)]",
    "[colorbar(ramp(xr, viridis), viridis, xr, ts), legend(ramp(xr, rdbu), rdbu, [0.0, 0.5])]",
    "swatch(k, cycle(theme)) : { thickness: 20 }",
    "[xband(xr, ts), yband(yr, 4), knob(level, xr), gridlines(xr, yr, ts, [0.5])]",
    "panel(cells(inks, xr, yr), xr, yr, ts) : { style: pane_fill }",
    "[canvas2d(xr, yr) with navx(xr), canvas2d(xr, yr) with navy(yr)]",
    "[canvas1d(yr) with stretch(xr, yr), canvas1d(xr) with nav(xr)]",
    "[slider(level, xr), toggle(on), button(\"go\", tap { k <- 0 }), stepper(k, 3)]",
    "tabs(pick(chosen, k, pointer, [\"a\", \"b\"]), k, [readout(level), readout(k, \"k\")])",
    "[under(1.5, 3), offer(pointer, k, 3), back(k, 3), fore(k, 3)]",
    "[corner(2, 3), tris(2, 3), rowedge(2, 3), coledge(2, 3), links(2, 3), nodes(xr, yr, 2, 3)]",
};

// A body is lowered only when it is called, so nothing else would find a fault in one.
TEST(Library, EveryFunctionElaboratesWithoutADiagnosticOrANote) {
  for (std::string_view use : uses) {
    Document document(base::format("{}main = {}", ports, use));
    EXPECT_THAT(document.messages, IsEmpty()) << use;
    for (const kind::Report& note : document.elaborated.reports) ADD_FAILURE() << note.message;
  }
  std::string tried = std::string(ports) + base::join(uses, "\n");
  for (const workspace::StdDoc& library : workspace::parsed_std()) {
    for (const ast::Item& item : library.doc->items) {
      if (!item.kind.is<ast::ItemKind::Function>()) continue;
      EXPECT_TRUE(tried.contains(item.name + "(")) << item.name << " is never called";
    }
  }
}

TEST(Library, TheRootsThemeColorsTheWidgets) {
  auto has_text = [](const Graph& graph, const std::string& text) {
    Graph copy = graph;
    return copy.intern(Op::Str{text}).index < graph.size();
  };
  Document document("use std::*\ntheme = nord\nport p = 0.5\nmain = slider(p, [0.0, 1.0])");
  EXPECT_THAT(document.messages, IsEmpty());
  EXPECT_TRUE(has_text(document.graph, "#88c0d0"));
  EXPECT_FALSE(has_text(document.graph, "#56b6c2"));
}

}  // namespace
}  // namespace sorvel::graph
