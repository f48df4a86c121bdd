#include <gmock/gmock.h>

#include "tests/support/document.h"

namespace sorvel_eval::eval {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(Seed, OverridesTakeTheSortOfTheirPorts) {
  Evaluator prepared;
  prepared.overrides = {{"a", Value::integer(3)}, {"n", Value::real(0.5)}};
  test::Document document("port b = a + 1\nport a = 0.5\nport n: Int = 1", "test.sorv",
                          std::move(prepared));
  EXPECT_EQ(document.show("b"), "4.0");
  EXPECT_THAT(document.seeding_failures, ElementsAre(HasSubstr("line 3: the override for `n`: ")));
  EXPECT_THAT(document.show("n"), HasSubstr("port `n` has no value (unseeded)"));
}

TEST(Seed, AStateOutlastsANewTextOfTheSameSort) {
  test::Document document("state s = 0\nport p = 0");
  document.write("s", Value::integer(7));
  document.write("p", Value::integer(7));
  document.reload("port p = 0\nstate s = 0");
  EXPECT_EQ(document.show("s"), "7");
  EXPECT_EQ(document.show("p"), "0");
  EXPECT_THAT(document.evaluator.notices, ElementsAre());

  document.reload("state s = 1");
  EXPECT_THAT(document.evaluator.notices,
              ElementsAre(HasSubstr("`s` keeps the run's 7 while the text states 1")));
  EXPECT_TRUE(document.evaluator.was_written("s"));
  EXPECT_EQ(document.evaluator.port("p"), nullptr);

  // Two fields of one kind show alike, so the notice says where they differ.
  test::Document grid("state g = for (i, j) in [2, 3] { 0.5 }");
  grid.reload("state g = for (i, j) in [2, 3] { 1.5 }");
  EXPECT_THAT(grid.evaluator.notices,
              ElementsAre(HasSubstr("`g` keeps the run's Array<Real, 2> (2x3) while the text "
                                    "states other elements of that kind — ")));

  document.reload("state s = \"one\"");
  EXPECT_EQ(document.value("s"), Value::str("one"));
  EXPECT_FALSE(document.evaluator.was_written("s"));
}

TEST(Seed, ANewTextLeavesNoStaleResult) {
  struct Case {
    std::string before, after, expected;
  };
  const Case cases[] = {
      {"port z = 0.0\nmain = 1.0 / z", "port z = -0.0\nmain = 1.0 / z", "-inf"},
      {"port z = [0.0]\nmain = 1.0 / z[0]", "port z = [-0.0]\nmain = 1.0 / z[0]", "-inf"},
      {"port z = 2 ^ 63\nmain = z + 1", "port z = 3 ^ 63\nmain = z + 1", "3 ^ 63"},
      {"fiber F = (x: Real)\nmain = F(1)", "fiber F = (x: Int)\nmain = F(1)", "F(1)"},
  };
  for (const auto& [before, after, expected] : cases) {
    test::Document document(before);
    EXPECT_THAT(document.show("main"), testing::Not(HasSubstr(expected)));
    document.reload(after);
    EXPECT_THAT(document.show("main"), HasSubstr(expected));
  }
}

TEST(Seed, AnUnchangedTextKeepsItsResults) {
  const char* text = "port a = [1.0]\nstate u = for i in 0..3 { 0.0 / 0.0 }\nmain = u * a[0]";
  test::Document document(text);
  document.value("main");
  document.reload(text);
  EXPECT_NE(document.evaluator.current(document.node("main")), nullptr);
}

TEST(Seed, MissingPortsAreSeededAgainAfterAResetOrARetry) {
  Evaluator prepared;
  prepared.step_ceiling = 5;
  test::Document document("state s = 1\nstate u = for i in 0..9 { i }\nport p = 1\nmain = s + u[8]",
                          "test.sorv", std::move(prepared));
  Evaluator& evaluator = document.evaluator;
  EXPECT_THAT(document.seeding_failures,
              ElementsAre(HasSubstr("line 2: initial for `u`: step ceiling")));
  document.write("s", Value::integer(5));
  document.write("p", Value::integer(5));
  EXPECT_TRUE(is_exhausted(document.eval("main")));
  EXPECT_TRUE(evaluator.has_limit_failures());

  evaluator.step_ceiling = 100;
  evaluator.forget_limit_failures();
  evaluator.unset_port("s");
  const auto& elaborated = document.elaborated;
  EXPECT_THAT(
      seed::seed_missing_ports(document.graph, elaborated.symbols, elaborated.order, evaluator),
      ElementsAre());
  EXPECT_EQ(document.show("main"), "9");
  EXPECT_EQ(document.show("p"), "5");
}

TEST(Seed, AStatedFiberLetsACommitStoreAsGivenWhatItHoldsUnchanged) {
  struct Case {
    std::string_view state;
    bool as_given;
  };
  const Case cases[] = {
      {"state v = 1", true},
      // A kernel writes the fiber that the state holds, which the statement keeps as it is.
      {"state x: Real = 1", true},
      {"state p: Vector<Real, 2> = vec(1.0, 0.5)", true},
      {"fiber Patch = (Disc: Real | Box: Vector<Real, 2>)\nstate s: Patch = Patch(Disc: 1.0)",
       true},
      {"state u: Array<Real, 1> = for i in 0..3 { 1.0 * i }", true},
      // What a List holds is held item by item.
      {"state m: List<Real> = [1.0, 2.0]", false},
  };
  for (auto [state, as_given] : cases) {
    test::Document document(state);
    PortRef port{std::string(document.elaborated.symbols.back().name)};
    ASSERT_NE(document.evaluator.port(port.name), nullptr) << state;
    EXPECT_EQ(document.evaluator.stores_as_given(port), as_given) << state;
  }
}

TEST(Step, APeriodIsAPositiveNumberOfSecondsOrNone) {
  const std::pair<std::string, std::string> cases[] = {
      {"2", "2"},
      {"1 / 4", "0.25"},
      {"none", "none"},
      {"0", "an update's period must be positive, got 0"},
      {"1.0 / 0.0", "an update's period must be positive, got inf"},
  };
  for (const auto& [period, expected] : cases) {
    test::Document document(base::format("state n = 0\np = {}\nevery p {{ n <- 1 }}", period));
    auto seconds =
        agent::agent_period(document.graph, document.evaluator, document.elaborated.agents.at(0));
    EXPECT_EQ(!seconds   ? seconds.error()
              : *seconds ? base::format("{}", **seconds)
                         : "none",
              expected);
  }
}

}  // namespace
}  // namespace sorvel_eval::eval
