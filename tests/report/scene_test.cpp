#include "sorvel-eval/report/scene.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "tests/support/document.h"

namespace sorvel_eval::scene {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(SceneTree, AlongBlockShowsItsEndsAroundWhatItLeavesOut) {
  std::string kids;
  for (int i = 1; i <= 10; ++i) kids += base::format("  text(\"k{}\")\n", i);
  test::Document document("main = block {\n" + kids + "} with key(\"r\") { k <- 1 }\nport k = 0\n");
  std::vector<std::string> lines;
  std::string drawn =
      tree(document.evaluator, document.graph, std::nullopt, document.value("main"), 4).plain();
  for (std::string_view line : base::lines(drawn)) lines.emplace_back(base::trim_end(line));
  ASSERT_EQ(lines.size(), 7U) << drawn;
  EXPECT_THAT(lines[1], HasSubstr("\"k1\""));
  EXPECT_THAT(lines[2], HasSubstr("\"k2\""));
  EXPECT_EQ(lines[3], "… 6 more");
  EXPECT_THAT(lines[4], HasSubstr("\"k9\""));
  EXPECT_THAT(lines[5], HasSubstr("\"k10\""));
  EXPECT_THAT(lines[6], HasSubstr("⌁ key"));
  EXPECT_THAT(lines[0], testing::Not(HasSubstr("pad")));
}

TEST(SceneTree, DrawsRowsElementsAndControlsWithTheSettingsThatAreNotDefaults) {
  test::Document document(R"(use std::*
port q = 1
xs = spread([0.0, 1.0], 20)
main = block {
  text("a")
  [text("b"), canvas1d([0, 1]) { marks([0.5]) : { caps: ["round", "flat"] }, span([0.2, 0.4]) }]
  canvas2d([0, 1], [0, 1]) {
    line(xs, xs) : { width: xs }
    line(xs, xs) : { width: 1.5 }
    line(xs)
  }
  key("r") { q <- 2 }
}
)");
  std::string drawn =
      tree(document.evaluator, document.graph, "main", document.value("main"), 0).plain();
  std::string trimmed;
  for (std::string_view line : base::lines(drawn)) trimmed.append(base::trim_end(line)) += '\n';
  EXPECT_EQ(trimmed, R"(main              block · 4 rows
├─ text           "a"             color hex("#abb2bf")
├─ row            2 cells
│  ├─ text        "b"             color hex("#abb2bf")
│  └─ canvas1d    2 elements      frame [0.0, 1.0]
│     ├─ marks    n=1             caps ["round", "flat"]  color #56b6c2
│     └─ span     [0.2, 0.4]      color #3e4451
├─ canvas2d       3 elements      x [0.0, 1.0]  y [0.0, 1.0]
│  ├─ line        n=20            width n=20  color #56b6c2
│  ├─ line        n=20            color #56b6c2
│  └─ line        n=20            color #56b6c2
└─ key            key "r" → q
   ⌁ key "r" → q
)");
}

TEST(FailedCells, AreFoundInDrawingOrderAndAtAnyDepth) {
  test::Document document(
      "port i = 5\nxs = [1.0, 2.0]\nwords = [\"left\", \"center\"]\n"
      "flat = block {\n  text(f\"{xs[i]}\")\n  text(\"ok\") : { justify: words[i] }\n}\n"
      "deep = " +
      repeated("block { ", 12) + "text(f\"{xs[i]}\")" + repeated(" }", 12) + "\n");
  auto where = [&](std::string_view name) {
    std::vector<std::string> found;
    for (const Failed& failed :
         failed_cells(document.evaluator, document.graph, document.value(name))) {
      found.push_back(failed.text.substr(failed.text.find('`'), 8));
    }
    return found;
  };
  EXPECT_THAT(where("flat"), ElementsAre("`xs[i]`:", "`words[i"));
  EXPECT_THAT(where("deep"), ElementsAre("`xs[i]`:"));
}

}  // namespace
}  // namespace sorvel_eval::scene
