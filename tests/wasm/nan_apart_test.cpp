#include "platform/wasm/module/nan_apart.h"

#include <gmock/gmock.h>

#include <string>

#include "base/format.h"
#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A function of `%a`, `%b` and `%c`, each a `type`, that `body` makes `%r` of.
std::string choosing(const std::string& body, const std::string& type = "double") {
  return base::format(
      "define {0} @choose({0} %a, {0} %b, {0} %c) {{\n"
      "entry:\n"
      "{1}"
      "  ret {0} %r\n"
      "}}\n",
      type, body);
}

TEST(NanApart, ChoosesTheFirstWhereItIsNanOverTheComparisonAloneAndLeavesOtherUnions) {
  struct Case {
    const char* shape;
    std::string body;
    std::string type;
    std::string result;  ///< The choice that makes `%r`.
    std::string inner;   ///< The choice by the comparison alone, where the union is taken apart.
  };
  const Case cases[] = {
      {"the least of two, with the NaN test as a combined module leaves it",
       "  %nan = fcmp uno double %a, 0.0\n  %lt = fcmp olt double %a, %b\n"
       "  %either = or i1 %lt, %nan\n  %r = select i1 %either, double %a, double %b\n",
       "double", "%r = select i1 %nan, double %a, double %", "select i1 %lt, double %a, double %b"},
      {"the largest of four lanes, by a union written as a choice, the value tested by itself",
       "  %nan = fcmp uno <4 x double> %a, %a\n  %gt = fcmp ogt <4 x double> %b, %a\n"
       "  %either = select <4 x i1> %nan, <4 x i1> <i1 true, i1 true, i1 true, i1 true>, "
       "<4 x i1> %gt\n"
       "  %r = select <4 x i1> %either, <4 x double> %a, <4 x double> %b\n",
       "<4 x double>", "%r = select <4 x i1> %nan, <4 x double> %a, <4 x double> %",
       "select <4 x i1> %gt, <4 x double> %a, <4 x double> %b"},
      {"a NaN test of the second value, which the union must keep",
       "  %nan = fcmp uno double %b, 0.0\n  %lt = fcmp olt double %a, %b\n"
       "  %either = or i1 %lt, %nan\n  %r = select i1 %either, double %a, double %b\n",
       "double", "%r = select i1 %either, double %a, double %b", ""},
      {"a comparison with a third value, which is no least of the two",
       "  %nan = fcmp uno double %a, 0.0\n  %lt = fcmp olt double %a, %c\n"
       "  %either = or i1 %lt, %nan\n  %r = select i1 %either, double %a, double %b\n",
       "double", "%r = select i1 %either, double %a, double %b", ""},
      {"a test against a NaN, which holds everywhere",
       "  %nan = fcmp uno double %a, 0x7FF8000000000000\n  %lt = fcmp olt double %a, %b\n"
       "  %either = or i1 %lt, %nan\n  %r = select i1 %either, double %a, double %b\n",
       "double", "%r = select i1 %either, double %a, double %b", ""},
  };
  for (const Case& test : cases) {
    std::string text = text_after<NanApart>(choosing(test.body, test.type));
    SCOPED_TRACE(std::string(test.shape) + ":\n" + text);
    ASSERT_THAT(text, testing::StartsWith("; ModuleID"));
    EXPECT_THAT(text, testing::HasSubstr(test.result));
    if (!test.inner.empty()) {
      EXPECT_THAT(text, testing::HasSubstr(test.inner));
    }
  }
}

}  // namespace
}  // namespace platform::wasm
