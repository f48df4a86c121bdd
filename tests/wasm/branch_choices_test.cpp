#include "platform/wasm/module/branch_choices.h"

#include <gmock/gmock.h>

#include <string>

#include "base/format.h"
#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A loop of `steps` passes that carries `h` and `v`, each a `type`, from `%start`, with `body`
/// making their next values `%q` and `%w`; four bodies side by side where `type` is a vector.
std::string stepping(const std::string& body, const std::string& type = "double") {
  return base::format(
      "define {0} @step({0} %start, i64 %steps, ptr %out) {{\n"
      "entry:\n"
      "  br label %loop\n"
      "loop:\n"
      "  %i = phi i64 [ 0, %entry ], [ %next, %join ]\n"
      "  %h = phi {0} [ %start, %entry ], [ %q, %join ]\n"
      "  %v = phi {0} [ zeroinitializer, %entry ], [ %w, %join ]\n"
      "{1}"
      "  br label %join\n"
      "join:\n"
      "  %next = add i64 %i, 1\n"
      "  %more = icmp ult i64 %next, %steps\n"
      "  br i1 %more, label %loop, label %done\n"
      "done:\n"
      "  %sum = fadd {0} %q, %w\n"
      "  ret {0} %sum\n"
      "}}\n",
      type, body);
}

TEST(BranchChoices, BranchesOnceForEachTestThatTheCarriedChainWaitsOnAndLeavesOtherSelects) {
  struct Case {
    const char* shape;
    std::string body;
    std::size_t branches;  ///< On `%low`, where the selects of that test become one.
    std::size_t selects;   ///< Left as they are.
  };
  const Case cases[] = {
      {"a height that bounces off the floor, and its speed turned by the same test",
       "  %fall = fmul double %v, 1.0e-4\n"
       "  %ahead = fadd double %h, %fall\n"
       "  %low = fcmp olt double %ahead, 0.0\n"
       "  %up = fneg double %ahead\n"
       "  %q = select i1 %low, double %up, double %ahead\n"
       "  %back = fneg double %v\n"
       "  %pulled = fadd double %v, -9.81e-4\n"
       "  %w = select i1 %low, double %back, double %pulled\n",
       1, 0},
      {"a second choice on the same test, which reads the first",
       "  %low = fcmp olt double %h, %v\n"
       "  %up = fneg double %h\n"
       "  %q = select i1 %low, double %up, double %h\n"
       "  %half = fmul double %q, 0.5\n"
       "  %w = select i1 %low, double %half, double %v\n",
       2, 0},
      {"a count beside them by the same test, which the branch takes too",
       "  %low = fcmp olt double %h, 0.0\n"
       "  %up = fneg double %h\n"
       "  %q = select i1 %low, double %up, double %h\n"
       "  %count = fadd double %v, 1.0\n"
       "  %w = select i1 %low, double %count, double %v\n",
       1, 0},
      {"the larger of the value and a bound, which is one instruction",
       "  %grown = fmul double %h, 1.01\n"
       "  %over = fcmp ogt double %grown, 1.0\n"
       "  %q = select i1 %over, double %grown, double 1.0\n"
       "  %w = fadd double %v, %q\n",
       0, 1},
      {"a test of the pass's count alone, as a site's own choice is",
       "  %odd = trunc i64 %i to i1\n"
       "  %low = fcmp olt double 0.0, 1.0\n"
       "  %by = select i1 %odd, double 1.0, double 2.0\n"
       "  %q = fadd double %h, %by\n"
       "  %w = fadd double %v, %by\n",
       0, 1},
      {"a choice by the parity of a whole number that the value makes, which flips as often as not",
       "  %whole = fptosi double %h to i64\n"
       "  %bits = and i64 %whole, 1\n"
       "  %low = icmp eq i64 %bits, 0\n"
       "  %half = fmul double %h, 0.5\n"
       "  %tripled = fmul double %h, 3.0\n"
       "  %q = select i1 %low, double %half, double %tripled\n"
       "  %w = fadd double %v, 1.0\n",
       0, 1},
      {"a choice by the floored remainder of the count that the value makes",
       "  %whole = fptosi double %v to i64\n"
       "  %rest = srem i64 %whole, 7\n"
       "  %up = add i64 %rest, 7\n"
       "  %negative = icmp slt i64 %rest, 0\n"
       "  %floored = select i1 %negative, i64 %up, i64 %rest\n"
       "  %low = icmp slt i64 %floored, 3\n"
       "  %q = select i1 %low, double %h, double %v\n"
       "  %w = fadd double %v, 1.0\n",
       0, 2},
      {"a choice on the carried value that the next pass does not read",
       "  %low = fcmp olt double %h, 0.0\n"
       "  %shown = select i1 %low, double 0.0, double %h\n"
       "  store double %shown, ptr %out\n"
       "  %q = fmul double %h, 0.5\n"
       "  %w = fadd double %v, %h\n",
       0, 1},
  };
  for (const Case& test : cases) {
    std::string text = text_after<BranchChoices>(stepping(test.body));
    SCOPED_TRACE(std::string(test.shape) + ":\n" + text);
    ASSERT_THAT(text, testing::StartsWith("; ModuleID"));
    EXPECT_EQ(occurrences(text, "br i1 %low"), test.branches);
    EXPECT_EQ(occurrences(text, " = select "), test.selects);
  }
}

TEST(BranchChoices, BranchesOnWhetherTheLanesOfATestThatTheCarriedChainWaitsOnAllAgree) {
  struct Case {
    const char* shape;
    std::string body;
    std::size_t tests;    ///< Of the lanes of `%low` taken whole, each for none and for all.
    std::size_t truths;   ///< Branches on `%under`, the one truth that every lane of `%low` holds.
    std::size_t selects;  ///< Lane by lane, where the lanes differ or where nothing branches.
  };
  const Case cases[] = {
      {"heights that bounce off the floor, and their speeds turned by the same test",
       "  %fall = fmul <4 x double> %v, <double 1.0e-4, double 1.0e-4, double 1.0e-4, "
       "double 1.0e-4>\n"
       "  %ahead = fadd <4 x double> %h, %fall\n"
       "  %low = fcmp olt <4 x double> %ahead, zeroinitializer\n"
       "  %up = fneg <4 x double> %ahead\n"
       "  %q = select <4 x i1> %low, <4 x double> %up, <4 x double> %ahead\n"
       "  %back = fneg <4 x double> %v\n"
       "  %w = select <4 x i1> %low, <4 x double> %back, <4 x double> %v\n",
       1, 0, 2},
      {"the same test of every lane, by one truth, which branches as a scalar does",
       "  %one = extractelement <4 x double> %h, i64 0\n"
       "  %under = fcmp olt double %one, 0.0\n"
       "  %put = insertelement <4 x i1> poison, i1 %under, i64 0\n"
       "  %low = shufflevector <4 x i1> %put, <4 x i1> poison, <4 x i32> zeroinitializer\n"
       "  %back = fneg <4 x double> %v\n"
       "  %q = select <4 x i1> %low, <4 x double> %back, <4 x double> %h\n"
       "  %w = fadd <4 x double> %v, %q\n",
       0, 1, 0},
      {"lanes compared with each other, which differ as often as the values do",
       "  %turned = shufflevector <4 x double> %h, <4 x double> poison, "
       "<4 x i32> <i32 1, i32 2, i32 3, i32 0>\n"
       "  %low = fcmp olt <4 x double> %h, %turned\n"
       "  %back = fneg <4 x double> %v\n"
       "  %q = select <4 x i1> %low, <4 x double> %back, <4 x double> %h\n"
       "  %w = fadd <4 x double> %v, %q\n",
       0, 0, 1},
      {"a test of NaN, as a largest value that keeps a NaN is written",
       "  %grown = fmul <4 x double> %h, %v\n"
       "  %low = fcmp uno <4 x double> %grown, zeroinitializer\n"
       "  %q = select <4 x i1> %low, <4 x double> %grown, <4 x double> %v\n"
       "  %w = fadd <4 x double> %v, %q\n",
       0, 0, 1},
      {"the larger of each value and a bound, which is one instruction",
       "  %low = fcmp olt <4 x double> %h, zeroinitializer\n"
       "  %q = select <4 x i1> %low, <4 x double> zeroinitializer, <4 x double> %h\n"
       "  %w = fadd <4 x double> %v, %q\n",
       0, 0, 1},
      {"a choice on the carried values that the next pass does not read",
       "  %low = fcmp olt <4 x double> %h, zeroinitializer\n"
       "  %shown = select <4 x i1> %low, <4 x double> zeroinitializer, <4 x double> %v\n"
       "  store <4 x double> %shown, ptr %out\n"
       "  %q = fmul <4 x double> %h, <double 0.5, double 0.5, double 0.5, double 0.5>\n"
       "  %w = fadd <4 x double> %v, %h\n",
       0, 0, 1},
  };
  for (const Case& test : cases) {
    std::string text = text_after<BranchChoices>(stepping(test.body, "<4 x double>"));
    SCOPED_TRACE(std::string(test.shape) + ":\n" + text);
    ASSERT_THAT(text, testing::StartsWith("; ModuleID"));
    EXPECT_EQ(occurrences(text, "bitcast <4 x i1> %low to i4"), test.tests);
    EXPECT_EQ(occurrences(text, "icmp eq i4"), 2 * test.tests);
    EXPECT_EQ(occurrences(text, " = select <4 x i1> %low"), test.selects);
    EXPECT_EQ(occurrences(text, "br i1 %under"), test.truths);
  }
}

}  // namespace
}  // namespace platform::wasm
