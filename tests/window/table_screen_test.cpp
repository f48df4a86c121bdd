// The diagnostic table as the screen paints it: each span of a row in the ink of its face.
#include <gtest/gtest.h>

#include <algorithm>

#include "vistrel/window/table_screen.h"

namespace {

namespace run_table = sorvel_eval::table;
using vistrel::window::Chrome;
using vistrel_paint::paint::Op;
using vistrel_paint::paint::rgba8;

TEST(TableScreen, PaintsEachSpanInTheInkOfItsFace) {
  auto fonts = vistrel_paint::fonts::font_context();
  ASSERT_TRUE(fonts) << fonts.error();
  vistrel::window::table::TableState state;
  state.filter = 8;  // all rows
  state.rows.rows = {
      {.node = run_table::NodeId(1),
       .name = "heat",
       .head = "add",
       .status = run_table::Status::Compiled,
       .realization = "wasm"},
      {.node = run_table::NodeId(2),
       .name = "cold",
       .head = "mul",
       .status = run_table::Status::Refused},
  };
  Chrome palette = Chrome::derive(std::nullopt, std::nullopt);
  std::vector<Op> ops;
  vistrel::window::Canvas canvas(ops, *fonts, 1);
  vistrel::window::table::paint_table(canvas, state, palette, 900, 600);

  auto ink_of = [&](std::string_view text) -> std::optional<vistrel_paint::paint::Rgba8> {
    for (const Op& op : ops) {
      const auto* drawn = op.as<Op::Text>();
      if (drawn && drawn->text == text) return drawn->color;
    }
    return std::nullopt;
  };
  const std::pair<std::string_view, const vistrel::window::Color*> cases[] = {
      {"heat", &palette.fg},     {"add", &palette.accent},  {"compiled", &palette.accent},
      {"wasm", &palette.accent}, {"refused", &palette.err}, {"faithful", &palette.dim},
      {"node", &palette.dim},
  };
  for (auto [text, ink] : cases) EXPECT_EQ(ink_of(text), rgba8(*ink)) << text;
}

}  // namespace
