#include "platform/wasm/module/narrow_compares.h"

#include <gmock/gmock.h>

#include <string>

#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A function of four bytes that `body` makes `%k` of and compares it with `%answer`.
std::string counting(const std::string& body) {
  return "define i1 @rule(i8 %a, i8 %b, i8 %c, i8 %d) {\n"
         "entry:\n"
         "  %ta = icmp ne i8 %a, 0\n"
         "  %tb = icmp ne i8 %b, 0\n"
         "  %tc = icmp ne i8 %c, 0\n"
         "  %td = icmp ne i8 %d, 0\n"
         "  %ca = zext i1 %ta to i64\n"
         "  %cb = zext i1 %tb to i64\n"
         "  %cc = zext i1 %tc to i64\n"
         "  %cd = zext i1 %td to i64\n" +
         body + "  ret i1 %answer\n}\n";
}

TEST(NarrowCompares, ComparesACountThatFitsAByteAsOneTruncatedOnceAndLeavesWiderValues) {
  struct Case {
    const char* shape;
    std::string body;
    std::size_t truncations;  ///< Of the compared value to a byte.
    std::string compare;      ///< That the pass leaves, or makes.
  };
  const Case cases[] = {
      {"a count of eight truths, deeper than known bits look, compared twice as life compares it",
       "  %s1 = add i64 %ca, %cb\n  %s2 = add i64 %s1, %cc\n  %s3 = add i64 %s2, %cd\n"
       "  %s4 = add i64 %s3, %ca\n  %s5 = add i64 %s4, %cb\n  %s6 = add i64 %s5, %cc\n"
       "  %k = add i64 %s6, %cd\n"
       "  %three = icmp eq i64 %k, 3\n  %two = icmp eq i64 %k, 2\n"
       "  %answer = or i1 %three, %two\n",
       1, "icmp eq i8"},
      {"a count chosen by a truth and ordered with a sign, which on a count is the same unsigned",
       "  %ab = add i64 %ca, %cb\n  %k = select i1 %tc, i64 %ab, i64 4\n"
       "  %answer = icmp sge i64 %k, 3\n",
       1, "icmp uge i8"},
      {"a sum of two bytes, which may pass a byte",
       "  %wa = zext i8 %a to i64\n  %wb = zext i8 %b to i64\n  %k = add i64 %wa, %wb\n"
       "  %answer = icmp eq i64 %k, 3\n",
       0, "icmp eq i64"},
      {"a count compared with a bound past a byte",
       "  %k = add i64 %ca, %cb\n  %answer = icmp ult i64 %k, 300\n", 0, "icmp ult i64"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.shape);
    std::string text = text_after<NarrowCompares>(counting(each.body));
    EXPECT_EQ(occurrences(text, "trunc i64 %k to i8"), each.truncations) << text;
    EXPECT_THAT(text, testing::HasSubstr(each.compare)) << text;
  }
}

TEST(NarrowCompares, ComparesTwoTruthsWidenedToFloatsAsTruths) {
  struct Case {
    const char* shape;
    std::string body;
    std::string compare;  ///< That the pass leaves, or makes.
  };
  const Case cases[] = {
      {"two truths that differ, as a step compares two Bools",
       "  %fa = uitofp i1 %ta to double\n  %fb = uitofp i1 %tb to double\n"
       "  %answer = fcmp une double %fa, %fb\n",
       "icmp ne i1 %ta, %tb"},
      {"two truths that are the same",
       "  %fa = uitofp i1 %ta to double\n  %fb = uitofp i1 %tb to double\n"
       "  %answer = fcmp oeq double %fa, %fb\n",
       "icmp eq i1 %ta, %tb"},
      {"a truth ordered against another, left as it is",
       "  %fa = uitofp i1 %ta to double\n  %fb = uitofp i1 %tb to double\n"
       "  %answer = fcmp olt double %fa, %fb\n",
       "fcmp olt double"},
      {"a truth against a byte widened to a float, which may be other than 0 or 1",
       "  %fa = uitofp i1 %ta to double\n  %fb = uitofp i8 %b to double\n"
       "  %answer = fcmp une double %fa, %fb\n",
       "fcmp une double"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.shape);
    std::string text = text_after<NarrowCompares>(counting(each.body));
    EXPECT_THAT(text, testing::HasSubstr(each.compare)) << text;
  }
}

}  // namespace
}  // namespace platform::wasm
