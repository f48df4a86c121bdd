// The tree that the view constructors build, which a document cannot look into.

#include "sorvel/value/view.h"

#include <gmock/gmock.h>

#include "sorvel-eval/eval/view/notices.h"
#include "tests/support/document.h"

namespace sorvel_eval::eval {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using value::Child;
using value::ViewVal;

/// A letter for each child: Node, Val, Failed or Walk.
std::string forms(std::span<const Child> children) {
  return base::join(children, "", [](const Child& child) { return "NVFW"[child.form.index()]; });
}

TEST(Block, LaysOutCellsAndKeepsThoseThatRefuse) {
  test::Document document(R"(
port big = 63
texts = each s in ["a", "b", "c"] { text(s) }
main = block {
  texts
  [texts, none, 2 ^ big]
  none
  each i in 0..2 { block { 3 ^ (big * i) } }
})");
  Value main = document.value("main");
  EXPECT_EQ(base::join(main.as_view().as<ViewVal::Block>()->rows, " ", forms), "W VVVN W");
  EXPECT_THAT(seed::contained(document.evaluator, main),
              ElementsAre(HasSubstr("`2 ^ big`"), HasSubstr("3 ^ 63")));
}

TEST(Block, SpacingWithoutCellsIsNoticed) {
  test::Document document(
      "main = block {\n block : { gap: 0, pad: 2 }\n [block : { gap: 4 }, 1]\n}");
  EXPECT_THAT(view::inert_spacing(document.graph, document.node("main")),
              ElementsAre(testing::EndsWith("is a row of the enclosing `block`"),
                          testing::MatchesRegex("`gap` must have .* states no payload")));
}

TEST(Control, AWriteFiresLaterUnderTheFramesThatItKept) {
  test::Document document(R"(
port k = 1.0
main = each n in [10.0, 20.0] { text("x") with scrub((at: a)) { k <- k + n * (0 of a) } })");
  Value main = document.value("main");
  auto [port, write] = main.as_list().back().as_view().controls()->at(0).batch().at(0);
  EXPECT_EQ(port, "k");
  Value gesture = Value::gesture({{"at", Value::vecr(std::vector{0.5, 0.0})}});
  // NOLINTBEGIN(clang-analyzer-core.CallAndMessage): it loses a binding that a lambda captures
  auto fire = [&](const PortValues* overlay) {
    return test::shown(
        document.evaluator.eval_write(document.graph, write.node, write.bound, &gesture, overlay));
  };
  // NOLINTEND(clang-analyzer-core.CallAndMessage)
  PortValues pending{{"k", Value::real(100)}};
  EXPECT_EQ(fire(nullptr), "11.0");
  EXPECT_EQ(fire(&pending), "110.0");
  EXPECT_EQ(fire(nullptr), "11.0");
}

TEST(Control, WritesAPortThatItsBranchKnowsToBePresent) {
  test::Document document(
      "port p: Real|None = 1.0\n"
      "main = if p == none then text(0) else text(p) with tap { p <- none }");
  Value main = document.value("main");
  EXPECT_THAT(main.as_view().controls()->at(0).ports, ElementsAre(value::Written{"1", "p"}));
}

TEST(Control, NamesThePortsThatItsSettingsReadAheadOfItsWrites) {
  // The lowering gives no control such a setting, but a graph may hold one.
  using sorvel::graph::Op;
  test::Document document("port k = 1.0\nport p = 2.0\nport label = \"go\"\nmain = 0");
  Graph& graph = document.graph;
  NodeId three = graph.intern(Op::Real{3.0});
  NodeId tap = graph.intern(
      Op::View{"tap",
               {document.node("p"), three},
               {{"hint", document.node("label")}, {"along", document.node("k")}, {"by", three}},
               {}});
  Value view = document.evaluator.eval(graph, tap).value();
  const value::ControlVal& control = *view.as_view().as<value::ControlVal>();
  EXPECT_THAT(control.ports, ElementsAre(value::Written{"along", "k"}, value::Written{"1", "p"}));
  EXPECT_EQ(control.hint, "go");
  EXPECT_THAT(control.batch(), ElementsAre(std::pair{std::string("p"), value::Write{three}}));
}

struct OwnsAll : Custody {
  bool owns(NodeId) const override { return true; }
};

TEST(Canvas, AColourChannelInCustodyIsNeitherComputedNorVerified) {
  test::Document document(R"(
port k = 0.5
at = for i in 0..4 { vec(1.0 * i, 0.0, 0.0) }
colours = for i in 0..4 { rgb(k, 0.0, 0.0) }
main = canvas3d { points(at) : { color: colours } })");
  document.evaluator.custody = std::make_shared<OwnsAll>();
  EXPECT_EQ(forms(*document.value("main").as_view().elements()), "N");
  EXPECT_EQ(document.evaluator.peek(document.node("colours")), nullptr);
  document.write("k", Value::real(1));
  EXPECT_NE(document.evaluator.verify_current(document.graph, document.node("main")), nullptr);
}

TEST(Ports, HoldTextByStatementValueOrInitial) {
  test::Document document("port a: Str = \"\"\nport b = \"x\" <> \"y\"\nport c = 1\nd = \"z\"");
  auto holds_text = [&](std::string_view name, const Value* current = nullptr) {
    return view::holds_text(document.graph, document.symbol(name), current);
  };
  Value number = Value::integer(1);
  EXPECT_TRUE(holds_text("a", &number));
  EXPECT_TRUE(holds_text("b"));
  EXPECT_FALSE(holds_text("b", &number));
  EXPECT_FALSE(holds_text("c"));
  EXPECT_FALSE(holds_text("d"));
}

}  // namespace
}  // namespace sorvel_eval::eval
