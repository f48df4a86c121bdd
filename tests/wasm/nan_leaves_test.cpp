#include "platform/wasm/module/nan_leaves.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A function of `%a`, `%b` and `%c` that `body` makes `%r` of.
std::string choosing(const std::string& body) {
  return "define double @choose(double %a, double %b, double %c) {\n"
         "entry:\n" +
         body + "  ret double %r\n}\n";
}

/// The least (`olt`) or the largest (`ogt`) of `first` and `second` as `name`, as a module makes
/// it: `first` where it is NaN, and otherwise by the comparison.
std::string choice(const std::string& name, const std::string& predicate, const std::string& first,
                   const std::string& second) {
  return "  %" + name + ".nan = fcmp uno double %" + first + ", 0.0\n" + "  %" + name +
         ".order = fcmp " + predicate + " double %" + first + ", %" + second + "\n" + "  %" + name +
         ".either = or i1 %" + name + ".nan, %" + name + ".order\n" + "  %" + name +
         " = select i1 %" + name + ".either, double %" + first + ", double %" + second + "\n";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST(NanLeaves, TestsTheLeavesOfATreeOfChoicesOnceWhereTheyAreFewerThanItsChoices) {
  struct Case {
    const char* shape;
    std::string body;
    std::vector<std::string> tested;  ///< The values tested for NaN after the pass.
    std::size_t tests;                ///< The tests for NaN, one for each choice left alone.
    std::size_t unions;               ///< The choices that keep their own rule.
  };
  const std::string median = choice("low", "olt", "a", "b") + choice("high", "ogt", "a", "b") +
                             choice("mid", "olt", "high", "c");
  const Case cases[] = {
      {"a median of three: the third value is the one that the second values lead to",
       median + choice("r", "ogt", "low", "mid"),
       {"a", "b"},
       2,
       0},
      {"the same median, its last two choices the other way round: the third value comes first, "
       "and the second values lead to the second",
       choice("low", "olt", "a", "b") + choice("high", "ogt", "a", "b") +
           choice("mid", "olt", "c", "high") + choice("r", "ogt", "mid", "low"),
       {"c", "a"},
       2,
       0},
      {"a chain of three values, which tests as many leaves as it has choices",
       choice("low", "olt", "a", "b") + choice("r", "olt", "low", "c"),
       {"a", "low"},
       2,
       2},
      {"an inner choice read beside its parent, which must keep its own value",
       median + choice("r", "ogt", "low", "mid") + "  %seen = fadd double %mid, 1.0\n",
       {"a", "high", "low"},
       4,
       4},
      {"the least of a choice and itself, the choice read twice but taken once",
       choice("high", "ogt", "a", "b") +
           "  %r.nan = fcmp uno double %high, 0.0\n  %r.order = fcmp olt double %high, %high\n"
           "  %r.either = or i1 %r.nan, %r.order\n"
           "  %r = select i1 %r.either, double %high, double %high\n",
       {"a"},
       1,
       0},
      {"an unordered comparison, which gives the first value where the second is NaN",
       choice("low", "olt", "a", "b") + choice("high", "ogt", "a", "b") +
           choice("mid", "ult", "high", "c") + choice("r", "ogt", "low", "mid"),
       {"a", "high", "low"},
       4,
       4},
  };
  for (const Case& test : cases) {
    std::string text = text_after<NanLeaves>(choosing(test.body));
    SCOPED_TRACE(std::string(test.shape) + ":\n" + text);
    ASSERT_THAT(text, testing::StartsWith("; ModuleID"));
    EXPECT_EQ(count(text, "fcmp uno"), test.tests);
    for (const std::string& value : test.tested) {
      EXPECT_THAT(text, testing::HasSubstr("fcmp uno double %" + value + ", 0"));
    }
    EXPECT_EQ(count(text, " = or i1"), test.unions);
  }
}

/// The leftmost leaf is tested last, so that its NaN is the one that the tree gives.
TEST(NanLeaves, ChoosesTheLeftmostNanLeafLast) {
  std::string text = text_after<NanLeaves>(
      choosing(choice("low", "olt", "a", "b") + choice("high", "ogt", "a", "b") +
               choice("mid", "olt", "high", "c") + choice("r", "ogt", "low", "mid")));
  SCOPED_TRACE(text);
  std::size_t b = text.find("fcmp uno double %b");
  std::size_t a = text.find("fcmp uno double %a");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(b, a);
  EXPECT_THAT(text, testing::HasSubstr("%3 = select i1 %2, double %a, double %1\n  ret double %3"));
  EXPECT_THAT(text, testing::HasSubstr("%r = select i1 %r.order, double %low, double %mid"));
}

}  // namespace
}  // namespace platform::wasm
