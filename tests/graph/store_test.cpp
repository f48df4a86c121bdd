#include <gmock/gmock.h>

#include <limits>

#include "sorvel/graph/queries.h"
#include "tests/graph/builder.h"

namespace sorvel::graph {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using value::Elem;

Elem pair_of(const std::string& name, const std::string& first, const std::string& second) {
  return Elem::product(name, name, {{first, Elem::real()}, {second, Elem::real()}});
}

std::vector<SlotNumber> open(const Graph& graph, NodeId node) {
  return {graph.open_slots(node).begin(), graph.open_slots(node).end()};
}

TEST(Store, EqualOperationsAreOneNodeAndRealsCompareByBits) {
  Builder g;
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(g.add(g.port("a"), g.integer(1)), g.add(g.port("a"), g.integer(1)));
  EXPECT_EQ(g.size(), 3);
  EXPECT_EQ(g.intern(Op::Real{nan}), g.intern(Op::Real{nan}));
  EXPECT_NE(g.intern(Op::Real{0.0}), g.intern(Op::Real{-0.0}));
  EXPECT_NE(g.range(0, 4), g.range(0, 4, true));
  EXPECT_NE(g.element(0), g.intern(Op::Slot{SlotRole::Element, 0}));
}

TEST(Store, BindersCloseTheirSlotsAndOnlyAViewClosesTheGesture) {
  Builder g;
  NodeId gesture = g.intern(Op::Slot{SlotRole::Gesture, gesture_slot});
  NodeId body = g.list({g.element(1), gesture, g.element(0)});
  NodeId inner = g.comprehension(1, g.range(0, 2), body);
  NodeId outer = g.comprehension(0, g.range(0, 2), inner);
  EXPECT_THAT(open(g, body), ElementsAre(0, 1, gesture_slot));
  EXPECT_THAT(open(g, inner), ElementsAre(0, gesture_slot));
  EXPECT_THAT(open(g, outer), ElementsAre(gesture_slot));
  EXPECT_THAT(open(g, g.intern(Op::View{"tap", {g.port("p"), outer}})), IsEmpty());
  EXPECT_THAT(open(g, g.intern(Op::State{0, 2, g.integer(0)})), ElementsAre(0, 1));
}

TEST(Store, OperandsAreListedAndReplacedInOneOrder) {
  auto n = [](std::size_t index) { return NodeId(index); };
  const Op in_ascending_order[] = {
      Op::Fold{.driver = n(3), .guard = n(4), .seed = n(0), .body = n(1), .max_iter = n(2)},
      Op::Comprehension{.clauses = {{n(2), n(3)}, {n(4), n(5)}}, .domain = n(0), .body = n(1)},
      Op::Subscript{n(0), {SelOp::Slice{std::nullopt, n(1), false}, SelOp::Index{n(2)}}},
      Op::SiteBut{n(0), {{{n(1), n(2)}, n(3)}}},
      Op::View{"block", {n(0)}, {{"gap", n(1)}}, {n(2)}},
  };
  for (const Op& op : in_ascending_order) {
    Operands moved = children(map_operands(op, [&](NodeId node) { return n(node.index + 10); }));
    ASSERT_GE(moved.size(), 3);
    for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(moved[i].index, i + 10);
  }
}

TEST(Store, AFiberMayBeDeclaredAgainOnlyAlike) {
  Graph graph;
  ASSERT_TRUE(graph.declare_fiber(pair_of("P", "x", "y")));
  EXPECT_TRUE(graph.declare_fiber(pair_of("P", "x", "y")));
  EXPECT_THAT(graph.declare_fiber(pair_of("P", "y", "x")).error(),
              HasSubstr("`P` is declared twice with different components"));
  EXPECT_THAT(*graph.ctor_fields("P"), ElementsAre("x", "y"));

  ASSERT_TRUE(graph.declare_generic({"S", {{1, Elem::site(1)}, {4, Elem::site(4)}}}));
  graph.widen_generic("S", 2, Elem::site(2));
  graph.widen_generic("S", 4, Elem::real());
  EXPECT_EQ(graph.generic("S")->instances[1].width, 2);
  EXPECT_EQ(*graph.generic_at("S", 4), Elem::site(4));
  EXPECT_FALSE(graph.ctor_fields("S"));
}

TEST(Store, HoldsOfOneFitKeepTheirOwnStatements) {
  Builder g;
  StatedId first = g.intern_stated({{}, "Real", "`a`", "line 1"});
  StatedId second = g.intern_stated({{}, "Real", "`b`", "line 2"});
  FitId fit = g.intern_fit({}, first);
  ASSERT_EQ(g.intern_fit({}, second), fit);
  NodeId noted = g.intern(Op::Hold{g.integer(1), fit});
  NodeId rebuilt = g.intern(Op::Hold{g.integer(2), fit});
  g.note_site(noted, second);
  g.note_site(noted, first);
  EXPECT_EQ(g.stated_at(rebuilt, fit).subject, "`a`");
  g.carry_site(noted, rebuilt);
  EXPECT_EQ(g.stated_at(rebuilt, fit).subject, "`b`");
}

TEST(Store, TheRevisionRisesOnlyWhenAKeptNodeMayChangeItsValue) {
  struct Text {
    bool refused = false;
    std::string component = "y";
    Elem choice = Elem::real();
  };
  Builder g;
  auto raises = [&](const Text& text) {
    std::uint64_t before = g.revision();
    g.begin_elaboration();
    EXPECT_TRUE(g.declare_fiber(pair_of("P", "x", text.component)));
    NodeId choice = g.intern(Op::Conditional{g.port("c"), g.port("a"), g.port("b")});
    NodeId sum = g.add(choice, choice);
    EXPECT_EQ(g.size(), 5);
    EXPECT_EQ(g.at(sum), nullptr);
    g.note_at(sum, {});
    if (text.refused) g.mark_refused(sum);
    EXPECT_EQ(g.is<Op::Refused>(sum), text.refused);
    kind::KindTable kinds;
    kinds.set(choice, kind::Kind::of(text.choice));
    g.set_kinds(kinds, {});
    return g.revision() != before;
  };
  EXPECT_FALSE(raises({}));
  for (const Text& changed : {Text{.refused = true}, {.component = "z"}, {.choice = Elem::so2()}}) {
    EXPECT_TRUE(raises(changed));
    EXPECT_FALSE(raises(changed));
    EXPECT_TRUE(raises({}));
  }
}

TEST(Queries, ConstantsAreFoldedWithChecksAndOncePerNode) {
  Builder g;
  std::int64_t most = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(const_int(g, g.intern(Op::Neg{g.add(g.integer(2), g.integer(3))})), -5);
  EXPECT_FALSE(const_int(g, g.add(g.integer(most), g.integer(1))));
  EXPECT_FALSE(const_int(g, g.add(g.port("n"), g.integer(1))));
  NodeId doubled = g.integer(1);
  for (int step = 0; step < 60; ++step) doubled = g.add(doubled, doubled);
  EXPECT_EQ(const_int(g, doubled), std::int64_t{1} << 60);

  auto space = const_space(g, g.list({g.range(2, 5, true), g.range(5, 2), g.integer(3)}));
  EXPECT_THAT(space->starts, ElementsAre(2, 5, 0));
  EXPECT_THAT(space->extents, ElementsAre(4, 0, 3));
  EXPECT_FALSE(const_space(g, g.range(0, most, true)));
  EXPECT_FALSE(const_space(g, g.range(-most, most)));
}

TEST(Records, TitlesAreFirstSentencesCutByCharactersAndToldApart) {
  const AgentDef agents[] = {
      {.doc = "Über 1.5 Sekunden weiter. Then rests.", .line = 2},
      {.doc = "Ticks!", .line = 3},
      {.doc = " Ticks.\nAgain.", .line = 9},
      {.doc = ". Leading", .line = 11},
      {.line = 12},
  };
  EXPECT_THAT(titles(agents, 10),
              ElementsAre("Über 1.5 …", "Ticks (3)", "Ticks (9)", "line 11", "line 12"));
}

}  // namespace
}  // namespace sorvel::graph
