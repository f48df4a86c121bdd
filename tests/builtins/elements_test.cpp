// The records that the element builtins hand to the painter, which no document can read.
#include <gtest/gtest.h>

#include "sorvel-eval/builtins/dispatch.h"
#include "sorvel/value/view.h"
#include "tests/builtins/figures.h"
#include "tests/support/document.h"

namespace sorvel_eval::builtins {
namespace {

std::string describe(const Value& view) {
  return test::describe(*view.as_view().as<value::ElemVal>());
}

TEST(Elements, HoldWhatTheirArgumentsState) {
  constexpr std::pair<std::string_view, std::string_view> cases[] = {
      {"line([3, 4])", "line - [3 4] [#56b6c2] [1.5] 0"},
      {"line([])", "line [] [] [#56b6c2] [1.5] 0"},
      {"line([vec([1, 2], 5), vec(3, 6)]) : { width: 2 }", "line [1 2 3] [5 5 6] [#56b6c2] [2] 0"},
      {R"(line([0, 1, 2], [3, 4]) : { interp: "step", color: ["#f00", "#00f"] })",
       "line [0 1 2] [3 4] [#ff0000 #0000ff] [1.5] 1"},
      {"line(vec([0, 1, 2, 3], 0, 9))",
       "edges [0,0,9 1,0,9 2,0,9 3,0,9] [0 1 1 2 2 3] [#56b6c2] 0 -"},
      {"line(vec(1, 2, 3)) : { width: 2 }", "edges [1,2,3] [] [#56b6c2] 0 [2]"},
      {R"(area([0, 1, 2], 7, [3, 4]) : { interp: "step" })",
       "area [0 1 2] [7 7] [3 4] [#56b6c2] 1"},
      {R"(points(vec([1, 2], 3)) : { marker: "cross" })", "points [1 2] [3 3] [5] [#56b6c2] 3"},
      {"points([1, 2], [3, 4]) : { size: [6, 7] }", "points [1 2] [3 4] [6 7] [#56b6c2] 0"},
      {"points(vec(1, 2, 3))", "points [1,2,3] [5] [#56b6c2]"},
      {"segments(vec(1, 2), vec(3, 4))", "segments [1] [2] [3] [4] [#3e4451] [1]"},
      {"segments(vec([1, 2], 0, 0), vec([3, 4], 5, 6))",
       "edges [1,0,0 3,5,6 2,0,0 4,5,6] [0 1 2 3] [#3e4451] 0 -"},
      {R"(faces(vec([0, 1, 2, 3], 0), [[0, 2], [1, 1], [2, 3]]) : { per: "vertex" })",
       "faces [0,0 1,0 2,0 3,0] [0 1 2 2 1 3] [#56b6c2] 1"},
      {R"(marks(1) : { across: [0.5, -0.5], angle: 45, caps: ["dot", "arrow"] })",
       "marks [1] [-0.5,0.5] [45] [1.5] [#56b6c2] 4 3"},
      {"marks([1, 2, 3]) : { across: vec([4, none, 0], [-4, 5, 6]) }",
       "marks [1 2 3] [-4,4 5,5 0,6] [0] [1.5] [#56b6c2] 0 0"},
      {R"(span([1, 2]) : { color: ["#f00", "#00f"] })", "span 1 2 -0.5 0.5 #ff0000"},
      {"labels([1, 2]) : { across: 0.25 }", "labels [1 2] [1 2] [0.5,0.5] 0.25 [#abb2bf]"},
      {R"(labels([1, 2], ["a"]))", "labels [1 2] [a a] [0.5,0.5] 0 [#abb2bf]"},
      {R"(labels([1, 2, 3], ["a", "b"]))", "labels [1 2] [a b] [0.5,0.5] 0 [#abb2bf]"},
      {R"(labels([1, 2, 3], [4, 5], ["a", "b", "c"]) : { anchor: ["nw", "e"] })",
       "labels [1 2] [4 5] [a b] [0,0 1,0.5] [#abb2bf]"},
  };
  for (auto [source, record] : cases) {
    test::Document document(base::format("main = {}", source));
    EXPECT_EQ(describe(document.value("main")), record) << source;
  }
}

TEST(Elements, ACloudLeavesHeldColorsToTheHost) {
  Value at = test::Document("main = vec([1, 2], 0, 0)").value("main");
  Value arguments[] = {at, Value::real(5), Value::absent(), Value::str("circle")};
  Result<Value> cloud = call_owned("points", arguments, sorvel::graph::NodeId{7});
  ASSERT_TRUE(cloud) << cloud.error();
  EXPECT_EQ(describe(*cloud), "points [1,0,0 2,0,0] [5] points.color#7x2");
}

}  // namespace
}  // namespace sorvel_eval::builtins
