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

TEST(NarrowCompares, ComparesACountThatFitsAByteAsOneMadeOnceInBytesAndLeavesWiderValues) {
  struct Case {
    const char* shape;
    std::string body;
    std::size_t byte_sums;  ///< Additions made again in bytes, once for all of a count's tests.
    std::string compare;    ///< That the pass leaves, or makes.
  };
  const std::string eight =
      "  %s1 = add i64 %ca, %cb\n  %s2 = add i64 %s1, %cc\n  %s3 = add i64 %s2, %cd\n"
      "  %s4 = add i64 %s3, %ca\n  %s5 = add i64 %s4, %cb\n  %s6 = add i64 %s5, %cc\n"
      "  %k = add i64 %s6, %cd\n";
  const Case cases[] = {
      {"a count of eight truths, deeper than known bits look, compared twice as life compares it",
       eight + "  %three = icmp eq i64 %k, 3\n  %two = icmp eq i64 %k, 2\n"
               "  %answer = or i1 %three, %two\n",
       7, "icmp eq i8"},
      {"a count chosen by a truth and ordered with a sign, which on a count is the same unsigned",
       "  %ab = add i64 %ca, %cb\n  %k = select i1 %tc, i64 %ab, i64 4\n"
       "  %answer = icmp sge i64 %k, 3\n",
       1, "icmp uge i8"},
      {"a count of nine truths tested against 0, as the optimiser leaves it: an `or` of its last "
       "truth with the sum of the others",
       "  %s1 = add i64 %ca, %cb\n  %s2 = add i64 %s1, %cc\n  %s3 = add i64 %s2, %cd\n"
       "  %s4 = add i64 %s3, %ca\n  %s5 = add i64 %s4, %cb\n  %s6 = add i64 %s5, %cc\n"
       "  %s7 = add i64 %s6, %cd\n  %k = or i64 %s7, %ca\n  %answer = icmp ne i64 %k, 0\n",
       7, "icmp ne i8"},
      {"a count of eight truths between 0 and 9, as the optimiser leaves `k > 0 and k < 9`",
       eight + "  %less = add i64 %k, -1\n  %answer = icmp ult i64 %less, 8\n", 8, "icmp ult i8"},
      {"the same count tested for its parity beside the range, as `mod(k, 2) == 1` is",
       eight + "  %less = add i64 %k, -1\n  %inside = icmp ult i64 %less, 8\n"
               "  %low = and i64 %k, 1\n  %odd = icmp ne i64 %low, 0\n"
               "  %answer = and i1 %inside, %odd\n",
       8, "icmp ne i8"},
      {"two folds of the same truths compared with each other, as `some and not every_one`",
       "  %all = and i64 %ca, %cb\n  %any = or i64 %ca, %cb\n  %answer = icmp ne i64 %all, %any\n",
       0, "icmp ne i8"},
      {"a count compared with a sum of two bytes, which may pass a byte",
       "  %wa = zext i8 %a to i64\n  %wb = zext i8 %b to i64\n  %ab = add i64 %wa, %wb\n"
       "  %answer = icmp eq i64 %ca, %ab\n",
       0, "icmp eq i64"},
      {"the same count less 200 below 100, which is true in bytes of a count below 200",
       eight + "  %less = add i64 %k, -200\n  %answer = icmp ult i64 %less, 100\n", 0,
       "icmp ult i64"},
      {"the count less one ordered with a sign, which is true of a count of 0",
       eight + "  %less = add i64 %k, -1\n  %answer = icmp slt i64 %less, 8\n", 0, "icmp slt i64"},
      {"an `xor` of a truth with a sum of two bytes, which may pass a byte",
       "  %wa = zext i8 %a to i64\n  %wb = zext i8 %b to i64\n  %ab = add i64 %wa, %wb\n"
       "  %k = xor i64 %ab, %cc\n  %answer = icmp eq i64 %k, 0\n",
       0, "icmp eq i64"},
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
    EXPECT_EQ(occurrences(text, "= add i8"), each.byte_sums) << text;
    EXPECT_THAT(text, testing::HasSubstr(each.compare)) << text;
  }
}

TEST(NarrowCompares, MakesTheBytesOfManyCountsEachOnce) {
  // Sixty counts, each of a truth of its own twice: the bytes of each count's sum and truth are
  // made while its count's are, as the table of what is made grows past its first sizes.
  constexpr int counts = 60;
  std::string text =
      "define i1 @rule(i8 %a, i8 %b) {\nentry:\n  %tb = icmp ne i8 %b, 0\n"
      "  %cb = zext i1 %tb to i64\n";
  for (int count = 0; count < counts; ++count) {
    std::string n = std::to_string(count);
    text += "  %t" + n + " = icmp ne i8 %a, " + n + "\n  %c" + n + " = zext i1 %t" + n +
            " to i64\n  %s" + n + " = add i64 %c" + n + ", %cb\n  %k" + n + " = add i64 %s" + n +
            ", %c" + n + "\n  %e" + n + " = icmp eq i64 %k" + n + ", 1\n";
    text += count == 0 ? "  %o0 = or i1 %e0, %tb\n"
                       : "  %o" + n + " = or i1 %o" + std::to_string(count - 1) + ", %e" + n + "\n";
  }
  text += "  ret i1 %o" + std::to_string(counts - 1) + "\n}\n";
  std::string narrowed = text_after<NarrowCompares>(text);
  EXPECT_EQ(occurrences(narrowed, "= add i8"), 2 * counts) << narrowed;
  EXPECT_EQ(occurrences(narrowed, "icmp eq i64"), 0) << narrowed;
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
