// What the evaluator remembers across commits, and the bounds on one request.

#include <gmock/gmock.h>

#include <random>

#include "base/checked.h"
#include "base/memory.h"
#include "tests/support/document.h"

namespace sorvel_eval::eval {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// How many nodes the next read of `name` computes.
std::uint64_t cost_of(test::Document& document, std::string_view name) {
  std::uint64_t before = document.evaluator.computed();
  document.value(name);
  return document.evaluator.computed() - before;
}

TEST(Memo, ComputesOnlyWhatAWriteChanged) {
  test::Document document(
      "port a = 1.0\nport b = 2.0\nsign_a = a > 0.0\n"
      "main = if sign_a then b + 1.0 else 0.0\ninverse = 1.0 / a");
  document.value("main");
  document.write("b", Value::real(2.0));
  EXPECT_EQ(cost_of(document, "main"), 0);

  document.write("a", Value::real(5.0));
  EXPECT_EQ(document.evaluator.verify_current(document.graph, document.node("main")), nullptr);
  EXPECT_EQ(test::shown(*document.evaluator.peek(document.node("main"))), "3.0");
  EXPECT_EQ(cost_of(document, "main"), 2) << "the port and the comparison";

  document.write("a", Value::real(0.0));
  EXPECT_EQ(document.show("inverse"), "inf");
  document.write("a", Value::real(-0.0));
  EXPECT_EQ(document.show("inverse"), "-inf");
}

TEST(Memo, FollowsAnOperandThatMovedToAnotherPortOfEqualValue) {
  test::Document document(
      "port c = true\nport a = 1\nport b = 1\nmain = (if c then a else b) + 10");
  document.value("main");
  document.write("c", Value::boolean(false));
  EXPECT_EQ(document.show("main"), "11");
  document.write("b", Value::integer(2));
  EXPECT_EQ(document.show("main"), "12");
}

TEST(Memo, VerifiesSharedOperandsOfABodyOnce) {
  std::string text = "port k = 0\nlimit = k > 100\nmain = for i in 0..2 {\n x0 := i\n";
  for (int n = 0; n < 60; ++n) base::append(text, " x{0} := x{1} - x{1}\n", n + 1, n);
  test::Document document(text + " if limit then 1 else x60\n}");
  document.value("main");
  document.write("k", Value::integer(1));
  EXPECT_EQ(cost_of(document, "main"), 2);
}

/// Bindings over four small Int ports, each of which may read the earlier ones.
std::string random_document(std::mt19937& random, std::size_t bindings) {
  std::string text = "port p0 = 0\nport p1 = 1\nport p2 = 2\nport p3 = 1\n";
  for (std::size_t n = 0; n < bindings; ++n) {
    auto operand = [&] {
      return n == 0 || random() % 3 == 0 ? base::format("p{}", random() % 4)
                                         : base::format("b{}", random() % n);
    };
    std::string x = operand(), y = operand(), z = operand();
    std::string forms[] = {
        base::format("{} - {}", x, y),
        base::format("mod({} * {}, 3)", x, y),
        base::format("div({}, {})", x, y),
        base::format("if {} > 0 then {} else {}", x, y, z),
        base::format("(for i in 0..3 {{ if i == {} then {} else i * {} }})[1]", x, y, z),
        base::format("reduce s := {} for i in 0..mod({}, 3) {{ s + {} }}", x, y, z),
        base::format("[{}, {}][mod({}, 2)]", x, y, z),
    };
    base::append(text, "b{} = {}\n", n, forms[random() % std::size(forms)]);
  }
  return text;
}

TEST(Memo, AgreesWithAFreshEvaluatorOverRandomCommits) {
  constexpr std::size_t bindings = 14;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 random(seed);
    std::string text = random_document(random, bindings);
    test::Document document(text);
    ASSERT_THAT(document.messages, ElementsAre()) << text;
    for (int round = 0; round < 60; ++round) {
      std::string port = base::format("p{}", random() % 4);
      Value written = Value::integer(random() % 3);
      random() % 8 == 0 ? document.evaluator.seed_port(port, written)
                        : document.write(port, written);
      Evaluator fresh;
      fresh.describe(document.elaborated.symbols, {});
      for (const auto& [name, value] : document.evaluator.port_values())
        fresh.seed_port(name, value);

      // Only some are read, so that entries of many ages meet.
      for (int read = 0; read < 3; ++read) {
        NodeId node = document.node(base::format("b{}", random() % bindings));
        std::string expected = test::shown(fresh.eval(document.graph, node));
        if (const EvalResult* held = document.evaluator.verify_current(document.graph, node)) {
          ASSERT_EQ(test::shown(*held), expected) << text;
        }
        ASSERT_EQ(test::shown(document.evaluator.eval(document.graph, node)), expected) << text;
      }
    }
  }
}

/// Answers one node with ten times the port `k`, without evaluating any operand.
struct Tenfold : Realizer {
  NodeId target;

  std::optional<Realized> realize(const Graph&, NodeId node, Evaluator& evaluator) override {
    if (node != target) return std::nullopt;
    return Realized{Value::integer(10 * evaluator.port("k")->as_int()), {"k"}};
  }
};

TEST(Memo, DoesNotJudgeARealizedNodeByItsOperands) {
  test::Document document("port k = 1\nmain = k * 10");
  auto realizer = std::make_shared<Tenfold>();
  realizer->target = document.node("main");
  document.evaluator.realizer = realizer;
  document.value("k");
  document.write("k", Value::integer(2));
  EXPECT_EQ(document.show("main"), "20");
  document.write("k", Value::integer(1));
  EXPECT_EQ(document.show("main"), "10");
}

TEST(Commit, ARefusedBatchChangesNothing) {
  test::Document document("port a = 1\nport n: Int = 2");
  const std::pair<PortWrite, std::string> cases[] = {
      {{"a", Value::integer(6)}, "a batch writes a port at most once — `a` twice"},
      {{"n", Value::str("six")}, "`n`"},
  };
  for (const auto& [write, words] : cases) {
    EXPECT_THAT(document.evaluator.commit({{"a", Value::integer(5)}, write}).error(),
                HasSubstr(words));
  }
  EXPECT_FALSE(document.evaluator.commit({{"a", Value::real(INFINITY)}})) << "has no literal";
  EXPECT_EQ(document.evaluator.generation(), 0);
  EXPECT_EQ(document.show("a"), "1");
  EXPECT_THAT(document.evaluator.take_fresh_writes(), ElementsAre());
}

TEST(Commit, APortThatHoldsAFrameTakesAnIntervalAsOne) {
  Evaluator evaluator;
  evaluator.seed_port("x", Value::frame(0, 1));
  ASSERT_TRUE(evaluator.commit({{"x", Value::list({Value::integer(2), Value::real(3)})}}));
  EXPECT_EQ(*evaluator.port("x"), Value::frame(2, 3));
}

TEST(Bounds, TheStepCeilingCountsVisitsAndHoldsUntilTheNextCommit) {
  // The walk, its count, and for each of 10 sites the element, the binder and the square.
  test::Document document("main = for i in 10 { i * i }");
  Evaluator& evaluator = document.evaluator;
  NodeId main = document.node("main");
  evaluator.step_ceiling = 31;
  EXPECT_THAT(test::shown(evaluator.eval_capped(document.graph, main)),
              HasSubstr("refused: step ceiling: this cone cost more than 31 node visits — the "
                        "ceiling is fixed, so ask less of this one value"));
  EXPECT_TRUE(is_exhausted(evaluator.eval(document.graph, main)));
  EXPECT_TRUE(evaluator.has_limit_failures());

  ASSERT_TRUE(evaluator.commit({}));
  EXPECT_FALSE(evaluator.has_limit_failures());
  evaluator.step_ceiling = 0;
  EXPECT_TRUE(evaluator.eval(document.graph, main));

  evaluator.forget_all();
  evaluator.step_ceiling = 32;
  EXPECT_TRUE(evaluator.eval_capped(document.graph, main));
}

/// The fewest visits that computing `main` of `text` takes.
std::size_t visits_of(const std::string& text) {
  test::Document document(text);
  Evaluator& evaluator = document.evaluator;
  auto fits = [&](std::size_t ceiling) {
    evaluator.forget_all();
    evaluator.step_ceiling = ceiling;
    return evaluator.eval_capped(document.graph, document.node("main")).has_value();
  };
  std::size_t enough = 1;
  while (!fits(enough)) enough *= 2;
  std::size_t short_of = enough / 2;
  while (enough - short_of > 1) {
    std::size_t middle = (short_of + enough) / 2;
    (fits(middle) ? enough : short_of) = middle;
  }
  return enough;
}

TEST(Bounds, EachSiteOfAWalkCostsAsMuchAsTheFirst) {
  // A long walk computes its later sites by another way than its first. The count comes from a
  // port, since a literal count would be one node with any equal literal of the body.
  constexpr std::string_view walks[] = {
      "for i in 0..sites { i * i }",
      "for (i, j) in [0..sites, 1..3] { u[i, j - 1] + u[i + 1, j] - 2.0 * u[i, j] }",
      "for x in (for i in 0..sites { 0.5 * i }) { x * x + k }",
      "each i in 0..sites { u[i, 1] - u[i, 2] }",
  };
  for (std::string_view walk : walks) {
    auto cost = [&](std::size_t sites) {
      return visits_of(base::format(
          "port k = 1.0\nport sites = {}\nu = for (i, j) in [60, 6] {{ 0.5 * i + j }}\nmain = {}",
          sites, walk));
    };
    std::size_t per_site = cost(3) - cost(2);
    for (std::size_t sites : {9, 10, 20}) {
      EXPECT_EQ(cost(sites + 1) - cost(sites), per_site) << walk << " over " << sites;
    }
  }
}

TEST(Bounds, AStopIsNotRemembered) {
  test::Document document("main = 1 + 2");
  auto stop = std::make_shared<std::atomic<bool>>(true);
  document.evaluator.stop = stop;
  EXPECT_TRUE(is_stopped(document.eval("main")));
  *stop = false;
  EXPECT_EQ(document.show("main"), "3");
}

// Far deeper than a recursion may go: the answer is the same from either end, and after a commit
// that every link must verify.
TEST(Bounds, ADeepChainHasItsValueWhereverItIsAskedFrom) {
  using sorvel::graph::Op;
  Graph graph;
  std::vector<NodeId> chain{graph.intern(Op::Port{"k"})};
  while (chain.size() < 100'000) chain.push_back(graph.intern(Op::Neg{chain.back()}));
  Evaluator evaluator;
  for (std::int64_t k : {1, 2}) {
    ASSERT_TRUE(evaluator.commit({{"k", Value::integer(k)}}));
    EXPECT_EQ(test::shown(evaluator.eval(graph, chain.back())), std::to_string(-k));
    EXPECT_EQ(test::shown(evaluator.eval(graph, chain[7'000])), std::to_string(k));
  }
  Evaluator from_the_middle;
  ASSERT_TRUE(from_the_middle.commit({{"k", Value::integer(3)}}));
  EXPECT_EQ(test::shown(from_the_middle.eval(graph, chain[7'000])), "3");
  EXPECT_EQ(test::shown(from_the_middle.eval(graph, chain.back())), "-3");
}

TEST(Tally, CountsDemandsThatTheMemoAnswers) {
  test::Document document("u = 1 + 2\nmain = for i in 0..3 { u * i }");
  Tally& tally = document.evaluator.tally;
  tally.watch(std::vector{document.node("u")});
  document.value("main");
  EXPECT_EQ(tally.of(document.node("u")).calls, 3);
  EXPECT_EQ(tally.of(document.node("main")).calls, 0);
  EXPECT_GE(tally.total, tally.of(document.node("u")).time);

  test::Document long_walk("u = 1 + 2\nmain = for i in 0..20 { u * i + u }");
  long_walk.evaluator.tally.watch(std::vector{long_walk.node("u")});
  long_walk.value("main");
  EXPECT_EQ(long_walk.evaluator.tally.of(long_walk.node("u")).calls, 40);
}

// The walk holds more sites than memory has free, and is refused before its field is made: the
// test fills no memory.
TEST(Bounds, RefuseAFieldLargerThanWhatIsFree) {
  std::size_t over = base::free_memory_bytes() + base::memory_bytes() / 2;
  test::Document document("port n = 1\nwalked = for v in n { v }");
  document.write("n", Value::integer(static_cast<std::int64_t>(over / 8)));
  EXPECT_THAT(document.show("walked"),
              HasSubstr("this field is too large for this machine's memory"));
}

// Each item of the List takes some hundred bytes, which the size check counts from the first: a
// count that would fit at one word an item is refused before the second, which would fail.
TEST(Bounds, RefuseAListOfItemsThatTogetherExceedWhatIsFree) {
  std::size_t over = base::free_memory_bytes() + base::memory_bytes() / 2;
  test::Document document(
      "port n = 1\n"
      "listed = each i in 0..n { [i, div(1, 1 - i)] }\n"
      "folded = fold xs := [0, 1] for i in 0..n : { max_iter: n } { [i, div(1, 1 - i)] }\n");
  document.write("n", Value::integer(static_cast<std::int64_t>(over / 64)));
  EXPECT_THAT(document.show("listed"),
              HasSubstr("this List is too large for this machine's memory"));
  EXPECT_THAT(document.show("folded"),
              HasSubstr("this trajectory is too large for this machine's memory"));
}

}  // namespace
}  // namespace sorvel_eval::eval
