#include "base/text.h"
#include "sorvel/graph/cone.h"
#include "tests/elaborate/cases.h"

namespace sorvel::graph {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

TEST(Driver, AnEmptyDocumentHasOnlyTheLibrarysTheme) {
  Document doc("");
  EXPECT_THAT(doc.messages, IsEmpty());
  EXPECT_THAT(doc.elaborated.symbols, IsEmpty());
  EXPECT_TRUE(doc.elaborated.theme);
}

TEST(Driver, SymbolsAreTheRootsValuesAndThenItsLoads) {
  Document doc(
      "state t: Real = 0\nf(x) = x\nport s: Str = \"a\"\nu: Real = load(\"u.npy\")\nw: Real = "
      "load(\"u.npy\")\n",
      "data/main.sorv");
  ASSERT_THAT(doc.messages, IsEmpty());
  EXPECT_EQ(base::join(doc.elaborated.symbols, " ", [](const auto& symbol) { return symbol.name; }),
            "t s u w #load:data/u.npy");
  EXPECT_THAT(doc.elaborated.order, ElementsAre("t", "s", "#load:data/u.npy"));

  const auto& time = *doc.symbol("t").port;
  EXPECT_TRUE(time.state);
  EXPECT_EQ(show(doc, time.init), "0.0");
  EXPECT_EQ(doc.graph.stated(*time.stated).subject, "`t`");
  EXPECT_EQ(doc.symbol("s").port->fiber, "Str");
}

TEST(Initials, ComeAfterThePortsThatTheyRead) {
  Document doc("port c = via + a\nport b = a + 1\nport a = 1\nvia = b * a\n");
  EXPECT_THAT(doc.messages, IsEmpty());
  EXPECT_THAT(doc.elaborated.order, ElementsAre("a", "b", "c"));
  EXPECT_THAT(cone_ports(doc.graph, doc.symbol("c").port->init), ElementsAre("a", "b"));
}

TEST(Initials, AreAcyclicAndReadNothingThatMoves) {
  expect_one_fault("", {
                           {"state a = b\nstate b = a", "2: initial-value cycle involving `b`"},
                           {"port a = a + 1", "1: initial-value cycle involving `a`"},
                           {"port a = 1\nvia = inner * 2\ninner = a + 1\nstate s = via + 1",
                            "4: a `state` initial states the value the run starts from, so it "
                            "reads no port; `s`'s initial reads the port `a`, through `via` —"},
                           {"state s = 1\nport a = s",
                            "`a`'s initial reads `s`, which is `state` — declare `s` as `port`, or "
                            "write `a` as a plain binding"},
                           {"port a = { state n := 0, n }", "`a`'s initial reads a `state` local"},
                       });
  EXPECT_THAT(Document("state s: Real = load(\"s.npy\")").messages, IsEmpty());
}

constexpr std::string_view ports = "port a = 0\nport b = 0\nderived = a\n";

TEST(Updates, BecomeAgents) {
  Document doc(std::string(ports) +
               "every 0.5 while a  < 3 : { precision: \"f32\" } { d := 1, b <- a, a <- a + d }");
  ASSERT_THAT(doc.messages, IsEmpty());
  const auto& agent = doc.elaborated.agents.at(0);
  EXPECT_EQ(agent.ports, "b,a");
  EXPECT_EQ(agent.note, "a  < 3");
  EXPECT_EQ(show(doc, agent.writes[1].node), "(+ a 1)");
  EXPECT_EQ(name(*agent.precision), "f32");
}

TEST(Updates, OnlyFaultyWritesAndConfigurationsWithholdTheAgent) {
  struct Case {
    std::string update;
    std::string words;
    std::size_t agents;
  };
  for (const auto& [update, words, agents] : std::vector<Case>{
           {"every 1 { derived <- 1 }", "the update target `derived` is derived", 0},
           {"every 1 { nope <- 1 }", "the update target `nope` is not declared", 0},
           {"every 1 { a <- 1, a <- 2 }", "`a` appears twice (A3)", 0},
           {"every 1 : { engine: \"wasm\" } { a <- 1 }", "`engine` is set by the runner", 0},
           {"every 1 : { speed: 2 } { a <- 1 }", "takes `precision`; `speed` is not among them", 0},
           {"every 1 : { precision: \"f8\" } { a <- 1 }",
            "takes a floor, \"f16\", \"f32\", \"f64\"; \"f8\" is none of them", 0},
           {"every 1 : derived { a <- 1 }", "must be a Map literal", 0},
           {"while 1 { a <- 1 }", "an update's guard must be a truth; this guard is an Int", 1},
           {"every \"s\" { a <- 1 }", "this period is a Str", 1},
       }) {
    Document doc(std::string(ports) + update);
    EXPECT_THAT(doc.messages, ElementsAre(HasSubstr(words))) << update;
    EXPECT_EQ(doc.elaborated.agents.size(), agents) << update;
  }
}

TEST(Reloading, AUsedGraphGivesWhatAFreshOneDoesAndKeepsItsIds) {
  const std::string sound =
      "fiber P = (a: Real)\nport s = 1\nkept = P(2.0)\nf(r: Ray<12>) = r\nx = s + 2\n";
  const std::string faulty = "\nfiber P = (b: Real)\nport s = \"t\"\nkept = P(2.0)\nx = s + 2\n";
  Document first(sound);
  ASSERT_THAT(Document(faulty).messages, testing::SizeIs(1));

  Graph graph = first.graph;
  for (const std::string& text : {faulty, sound, faulty, sound}) {
    Document again(text, "test.sorv", graph);
    EXPECT_EQ(again.messages, Document(text).messages);
    EXPECT_EQ(again.node("kept"), first.node("kept"));
    EXPECT_EQ(again.node("x"), first.node("x"));
    EXPECT_EQ(show(again, "x"), text == sound ? "(+ s 2)" : "refused");
    EXPECT_GT(again.graph.revision(), graph.revision());
    graph = again.graph;
  }
}

/// The lines `x1 = …` to `xN = …`, in which `#` stands for the name before.
std::vector<std::string> chain(std::size_t length, std::string_view step) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= length; ++i) {
    lines.push_back(
        base::format("x{} = {}\n", i, base::replace_all(step, "#", base::format("x{}", i - 1))));
  }
  return lines;
}

TEST(Limits, AFlatTextCanMakeAGraphOfAnyDepth) {
  std::vector<std::string> lines = chain(30'000, "# + 1.0");
  Document forward("port x0: Real|None = none\n" + base::join(lines, "") +
                   "port y = if x0 == none then 0.0 else x30000\nz = for v in x30000 { v }\n");
  EXPECT_THAT(forward.elaborated.order, ElementsAre("x0", "y"));

  // Read from its far end, the same chain nests.
  std::reverse(lines.begin(), lines.end());
  EXPECT_THAT(
      Document(base::join(lines, "") + "x0 = 1.0\n").messages,
      testing::AllOf(testing::Not(IsEmpty()), testing::Each(HasSubstr("nested too deeply"))));
}

TEST(Limits, SharedNodesAreVisitedOnce) {
  const std::string c = "port c = true\n";
  for (const std::string& text : {
           "x0 = array([1.0])\n" + base::join(chain(60, "# + #"), "") + "y = for v in x60 { v }",
           c + "x0 = c\n" + base::join(chain(60, "if c then # else #"), "") + "y = x60 or c",
           c + "x0 = { digits: 2 }\n" + base::join(chain(60, "if c then # else #"), "") +
               "y = fmt(1.0) : x60",
       }) {
    EXPECT_THAT(Document(text).messages, IsEmpty());
  }
}

}  // namespace
}  // namespace sorvel::graph
