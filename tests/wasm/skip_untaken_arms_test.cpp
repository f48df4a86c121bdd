#include "platform/wasm/module/skip_untaken_arms.h"

#include <gmock/gmock.h>

#include <string>

#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A pull on the bodies at `%xi` and `%xk`, side by side, summed over the bodies of `%x`: `body`
/// makes each pass's terms `%term` and `%kterm` from the distances `%d` and `%dk` and their squares
/// `%r2` and `%rk2`.
std::string pull(const std::string& body) {
  return "define double @pull(ptr %x, double %xi, double %xk, double %cutoff, i64 %n, "
         "ptr %out) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %j = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %acc = phi double [ 0.0, %entry ], [ %sum, %loop ]\n"
         "  %kacc = phi double [ 0.0, %entry ], [ %ksum, %loop ]\n"
         "  %at = getelementptr double, ptr %x, i64 %j\n"
         "  %xj = load double, ptr %at\n"
         "  %d = fsub double %xj, %xi\n"
         "  %r2 = fmul double %d, %d\n"
         "  %dk = fsub double %xj, %xk\n"
         "  %rk2 = fmul double %dk, %dk\n" +
         body +
         "  %sum = fadd double %acc, %term\n"
         "  %ksum = fadd double %kacc, %kterm\n"
         "  %next = add i64 %j, 1\n"
         "  %more = icmp ult i64 %next, %n\n"
         "  br i1 %more, label %loop, label %done\n"
         "done:\n"
         "  %both = fadd double %sum, %ksum\n"
         "  ret double %both\n"
         "}\n";
}

/// The force of the pair at `distance` and its square, the twelfth and sixth powers of a length
/// over it, as `name`.
std::string force(const std::string& name, const std::string& distance, const std::string& square) {
  return "  %" + name + "s2 = fdiv double 6.4e-3, %" + square + "\n  %" + name +
         "s4 = fmul double %" + name + "s2, %" + name + "s2\n  %" + name + "s6 = fmul double %" +
         name + "s4, %" + name + "s2\n  %" + name + "twice = fmul double %" + name +
         "s6, 2.0\n  %" + name + "less = fadd double %" + name + "twice, -1.0\n  %" + name +
         "p = fmul double %" + name + "s6, %" + name + "less\n  %" + name + "q = fdiv double %" +
         name + "p, %" + square + "\n  %" + name + "f = fmul double %" + distance + ", %" + name +
         "q\n";
}

const std::string near = "  %near = fcmp olt double %r2, %cutoff\n";
const std::string knear = "  %knear = fcmp olt double %rk2, %cutoff\n";

TEST(SkipUntakenArms, BranchesOverTheDearArmsOfAPassWhereNoTestTakesThemAndOnlyThere) {
  struct Case {
    const char* shape;
    std::string body;
    std::size_t branches;  ///< Of the loop, its own test of its count among them.
    std::size_t joined;    ///< Values of the dear arm that the selects read after it.
    std::size_t moved;     ///< Divisions behind the branch.
    const char* test;      ///< That the branch takes, where it is made.
  };
  const Case cases[] = {
      {"two rows side by side, each with a force within the cutoff",
       force("", "d", "r2") + force("k", "dk", "rk2") + near + knear +
           "  %term = select i1 %near, double %f, double -0.0\n"
           "  %kterm = select i1 %knear, double %kf, double -0.0\n",
       2, 2, 4, "or i1 %near, %knear"},
      {"the force beyond a core round each row, its tests false where the arms are taken",
       force("", "d", "r2") + force("k", "dk", "rk2") + near + knear +
           "  %term = select i1 %near, double -0.0, double %f\n"
           "  %kterm = select i1 %knear, double -0.0, double %kf\n",
       2, 2, 4, "xor i1 %near, true"},
      {"a power that one row keeps besides, which stays",
       force("", "d", "r2") + force("k", "dk", "rk2") + near + knear +
           "  %term = select i1 %near, double %f, double -0.0\n"
           "  %kterm = select i1 %knear, double %kf, double -0.0\n"
           "  store double %s2, ptr %out\n",
       2, 2, 3, "or i1 %near, %knear"},
      {"both arms of each choice dear",
       force("", "d", "r2") + force("k", "dk", "rk2") + near +
           "  %term = select i1 %near, double %f, double %kf\n"
           "  %kterm = select i1 %near, double %kf, double %f\n",
       1, 0, 0, ""},
      {"the rows' terms cheap",
       near + knear + "  %f = fmul double %d, 3.0\n  %kf = fmul double %dk, 3.0\n" +
           "  %term = select i1 %near, double %f, double -0.0\n"
           "  %kterm = select i1 %knear, double %kf, double -0.0\n",
       1, 0, 0, ""},
      {"one division alone, which a mistaken branch outweighs",
       near + knear + "  %f = fdiv double %d, %r2\n" +
           "  %term = select i1 %near, double %f, double -0.0\n"
           "  %kterm = select i1 %knear, double %d, double -0.0\n",
       1, 0, 0, ""},
      {"a test that the loop does not change, which is unswitching's",
       force("", "d", "r2") + force("k", "dk", "rk2") +
           "  %near = fcmp olt double %xi, %cutoff\n"
           "  %term = select i1 %near, double %f, double -0.0\n"
           "  %kterm = select i1 %near, double %kf, double -0.0\n",
       1, 0, 0, ""},
  };
  for (const Case& test : cases) {
    std::string text = text_after<SkipUntakenArms>(pull(test.body));
    SCOPED_TRACE(std::string(test.shape) + ":\n" + text);
    ASSERT_THAT(text, testing::StartsWith("; ModuleID"));
    EXPECT_EQ(occurrences(text, "br i1 "), test.branches);
    EXPECT_EQ(occurrences(text, "[ poison, "), test.joined);
    EXPECT_EQ(occurrences(text, "fdiv "), occurrences(pull(test.body), "fdiv "));
    // The branch ends the pass's first block, and the arm's block follows it.
    EXPECT_EQ(occurrences(text.substr(text.find("br i1 ")), "fdiv "), test.moved);
    if (test.branches > 1) {
      EXPECT_THAT(text, testing::HasSubstr(test.test));
    }
  }
}

TEST(SkipUntakenArms, BranchesOnAnyLaneOfAVectorOfTests) {
  std::string text = text_after<SkipUntakenArms>(
      "define <2 x double> @pull(ptr %x, <2 x double> %xi, i64 %n) {\n"
      "entry:\n"
      "  br label %loop\n"
      "loop:\n"
      "  %j = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
      "  %acc = phi <2 x double> [ zeroinitializer, %entry ], [ %sum, %loop ]\n"
      "  %at = getelementptr double, ptr %x, i64 %j\n"
      "  %xj = load double, ptr %at\n"
      "  %in = insertelement <2 x double> poison, double %xj, i64 0\n"
      "  %splat = shufflevector <2 x double> %in, <2 x double> poison, <2 x i32> zeroinitializer\n"
      "  %d = fsub <2 x double> %splat, %xi\n"
      "  %r2 = fmul <2 x double> %d, %d\n"
      "  %near = fcmp olt <2 x double> %r2, <double 0.04, double 0.04>\n"
      "  %root = call <2 x double> @llvm.sqrt.v2f64(<2 x double> %r2)\n"
      "  %cube = fmul <2 x double> %r2, %root\n"
      "  %over = fdiv <2 x double> %d, %cube\n"
      "  %s2 = fdiv <2 x double> <double 6.4e-3, double 6.4e-3>, %r2\n"
      "  %f = fmul <2 x double> %over, %s2\n"
      "  %q = fdiv <2 x double> %f, %r2\n"
      "  %g = fmul <2 x double> %q, <double 24.0, double 24.0>\n"
      "  %term = select <2 x i1> %near, <2 x double> %g, <2 x double> <double -0.0, double -0.0>\n"
      "  %sum = fadd <2 x double> %acc, %term\n"
      "  %next = add i64 %j, 1\n"
      "  %more = icmp ult i64 %next, %n\n"
      "  br i1 %more, label %loop, label %done\n"
      "done:\n"
      "  ret <2 x double> %sum\n"
      "}\n"
      "declare <2 x double> @llvm.sqrt.v2f64(<2 x double>)\n");
  SCOPED_TRACE(text);
  EXPECT_THAT(text, testing::HasSubstr("call i1 @llvm.vector.reduce.or.v2i1(<2 x i1> %near)"));
  EXPECT_EQ(occurrences(text, "br i1 "), 2);
  EXPECT_EQ(occurrences(text, "[ poison, "), 1);
}

}  // namespace
}  // namespace platform::wasm
