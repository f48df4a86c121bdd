#include "platform/wasm/module/unpack_chains.h"

#include <gmock/gmock.h>

#include <string>

#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A loop of `steps` passes that carries `p`, a packed value of type `pack` (a pair unless said),
/// from `%start`, with `body` making its next value `%q`; the value is read after the loop too.
/// `declared` holds what the body calls.
std::string stepping(const std::string& body, const std::string& pack = "<2 x double>",
                     const std::string& declared = "") {
  return "define " + pack + " @step(" + pack +
         " %start, i64 %steps, ptr %out) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %i = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %p = phi " +
         pack + " [ %start, %entry ], [ %q, %loop ]\n" + body +
         "  %next = add i64 %i, 1\n"
         "  %more = icmp ult i64 %next, %steps\n"
         "  br i1 %more, label %loop, label %done\n"
         "done:\n"
         "  ret " +
         pack + " %q\n}\n" + declared;
}

/// The loop's text after the pass, from its label to the block after it; on a processor of the
/// x86-64 family named `cpu`, where one is named.
std::string loop_after_pass(const std::string& text, const std::string& cpu = "") {
  std::string printed =
      cpu.empty() ? text_after<UnpackChains>(text) : text_after_on<UnpackChains>(text, cpu);
  std::size_t start = printed.find("loop:");
  if (start == std::string::npos) return printed;
  return printed.substr(start, printed.find("done:") - start);
}

TEST(UnpackChains, TakesApartALoopWhoseLanesMixAndLeavesPackedOneWhoseLanesStayApart) {
  struct Case {
    const char* shape;
    std::string body;
    bool unpacked;
  };
  const Case cases[] = {
      {"each lane pulled by the other, through a shuffle",
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %pull = fmul <2 x double> %swapped, <double -0.1, double 0.1>\n"
       "  %q = fadd <2 x double> %p, %pull\n",
       true},
      {"a lane computed from both and put in its place",
       "  %x = extractelement <2 x double> %p, i64 0\n"
       "  %y = extractelement <2 x double> %p, i64 1\n"
       "  %xx = fmul double %x, %x\n"
       "  %dy = fsub double %xx, %y\n"
       "  %moved = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 "
       "poison>\n"
       "  %slope = insertelement <2 x double> %moved, double %dy, i64 1\n"
       "  %step = fmul <2 x double> %slope, <double 0.01, double 0.01>\n"
       "  %q = fadd <2 x double> %p, %step\n",
       true},
      {"lanes compared as integers, the loop leaving when both are unchanged",
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %q = fmul <2 x double> %swapped, <double 0.5, double 2.0>\n"
       "  %bits = bitcast <2 x double> %q to <2 x i64>\n"
       "  %was = bitcast <2 x double> %p to <2 x i64>\n"
       "  %same = icmp eq <2 x i64> %bits, %was\n"
       "  %first = extractelement <2 x i1> %same, i64 0\n"
       "  store i1 %first, ptr %out\n",
       true},
      {"lanes that stay apart", "  %q = fmul <2 x double> %p, <double 0.9, double 0.95>\n", false},
      {"lanes that stay apart, each adding a value read at each pass and broadcast to both",
       "  %read = load double, ptr %out\n"
       "  %one = insertelement <2 x double> poison, double %read, i64 0\n"
       "  %both = shufflevector <2 x double> %one, <2 x double> poison, <2 x i32> zeroinitializer\n"
       "  %q = fadd <2 x double> %p, %both\n",
       false},
      {"mixing lanes, the pair stored at one place at each pass, as each lane at its own",
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %q = fadd <2 x double> %p, %swapped\n"
       "  store <2 x double> %q, ptr %out\n",
       true},
      {"mixing lanes by rates read as a pair from one place at each pass",
       "  %rates = load <2 x double>, ptr %out\n"
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %pull = fmul <2 x double> %swapped, %rates\n"
       "  %q = fadd <2 x double> %p, %pull\n",
       true},
      {"mixing lanes, but the pair stored at a place that each pass moves on",
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %q = fadd <2 x double> %p, %swapped\n"
       "  %at = getelementptr <2 x double>, ptr %out, i64 %i\n"
       "  store <2 x double> %q, ptr %at\n",
       false},
  };
  for (const Case& test : cases) {
    std::string loop = loop_after_pass(stepping(test.body));
    EXPECT_EQ(loop.find("<2 x double>") == std::string::npos, test.unpacked) << test.shape << ":\n"
                                                                             << loop;
    if (test.unpacked) {
      EXPECT_THAT(loop, testing::HasSubstr("phi double")) << test.shape;
    }
    // A lane stored or loaded alone is at its own place in the pair.
    if (test.unpacked && test.body.find("ptr %out\n") != std::string::npos &&
        test.body.find("store i1") == std::string::npos) {
      EXPECT_THAT(loop, testing::HasSubstr("getelementptr i8, ptr %out, i64 8")) << test.shape;
    }
  }
}

// A state of eight lanes that each pass turns, as an ODE of a 3 × 3 matrix, on a processor of 32
// vector registers: whether its lanes are taken apart is judged by what each lane then works,
// beside the packed chain's wait.
TEST(UnpackChains, WeighsTheWorkOfEachLaneThatIsReadAndTheTestsOfItsBitsApartFromItsFloats) {
  const std::string eight = "<8 x double>";
  const std::string swap =
      "  %swapped = shufflevector <8 x double> %p, <8 x double> poison, <8 x i32> <i32 1, i32 0, "
      "i32 3, i32 2, i32 5, i32 4, i32 7, i32 6>\n";
  struct Case {
    const char* shape;
    std::string body;
    std::string declared;
    bool unpacked;
  };
  const Case cases[] = {
      {"lanes added to and taken from their neighbours by pairs of operations that a blend takes "
       "each lane of from one",
       swap +
           "  %rolled = shufflevector <8 x double> %p, <8 x double> poison, <8 x i32> <i32 7, i32 "
           "0, i32 1, i32 2, i32 3, i32 4, i32 5, i32 6>\n"
           "  %sum = fadd <8 x double> %p, %swapped\n"
           "  %difference = fsub <8 x double> %p, %swapped\n"
           "  %turned = shufflevector <8 x double> %sum, <8 x double> %difference, <8 x i32> <i32 "
           "0, i32 9, i32 2, i32 11, i32 4, i32 13, i32 6, i32 15>\n"
           "  %up = fadd <8 x double> %p, %rolled\n"
           "  %down = fsub <8 x double> %p, %rolled\n"
           "  %pulled = shufflevector <8 x double> %up, <8 x double> %down, <8 x i32> <i32 8, i32 "
           "1, i32 10, i32 3, i32 12, i32 5, i32 14, i32 7>\n"
           "  %q = fadd <8 x double> %turned, %pulled\n",
       "", true},
      {"lanes turned, the loop leaving when no lane's bits changed, by one reduction of the tests",
       swap + "  %pull = fmul <8 x double> %swapped, <double 0.1, double -0.1, double 0.2, double "
              "-0.2, double 0.3, double -0.3, double 0.4, double -0.4>\n"
              "  %q = fadd <8 x double> %p, %pull\n"
              "  %bits = bitcast <8 x double> %q to <8 x i64>\n"
              "  %was = bitcast <8 x double> %p to <8 x i64>\n"
              "  %same = icmp eq <8 x i64> %bits, %was\n"
              "  %still = call i1 @llvm.vector.reduce.and.v8i1(<8 x i1> %same)\n"
              "  store i1 %still, ptr %out\n",
       "declare i1 @llvm.vector.reduce.and.v8i1(<8 x i1>)\n", true},
      {"many products in every lane beside a short move of lanes",
       swap +
           "  %x = fmul <8 x double> %p, <double 0.5, double 0.5, double 0.5, double 0.5, double "
           "0.5, double 0.5, double 0.5, double 0.5>\n"
           "  %y = fmul <8 x double> %p, %p\n"
           "  %z = fmul <8 x double> %p, %x\n"
           "  %xy = fadd <8 x double> %x, %y\n"
           "  %zs = fadd <8 x double> %z, %swapped\n"
           "  %q = fadd <8 x double> %xy, %zs\n",
       "", false},
  };
  for (const Case& test : cases) {
    std::string loop = loop_after_pass(stepping(test.body, eight, test.declared), "znver4");
    EXPECT_EQ(loop.find(" x double>") == std::string::npos, test.unpacked) << test.shape << ":\n"
                                                                           << loop;
    // A reduction of the tests of eight lanes becomes seven conjunctions of the lanes' tests.
    if (test.unpacked && !test.declared.empty()) {
      EXPECT_THAT(loop, testing::Not(testing::HasSubstr("llvm.vector.reduce"))) << test.shape;
      EXPECT_EQ(occurrences(loop, " = and i1 "), 7U) << test.shape << ":\n" << loop;
      EXPECT_EQ(occurrences(loop, " = icmp eq i64 "), 8U) << test.shape;
    }
  }
}

TEST(UnpackChains, TakesApartTheLanesOfAStateOnlyWhereTheyFitInHalfTheRegisters) {
  std::string rates, forward, back;
  for (int lane = 0; lane < 10; ++lane) {
    rates += std::string(lane ? ", " : "") + "double 0.01";
    forward += std::string(lane ? ", " : "") + "i32 " + std::to_string((lane + 1) % 10);
    back += std::string(lane ? ", " : "") + "i32 " + std::to_string((lane + 9) % 10);
  }
  const std::string body =
      "  %turned = shufflevector <10 x double> %p, <10 x double> poison, <10 x i32> <" + forward +
      ">\n"
      "  %pull = fmul <10 x double> %turned, <" +
      rates +
      ">\n"
      "  %back = shufflevector <10 x double> %pull, <10 x double> poison, <10 x i32> <" +
      back +
      ">\n"
      "  %q = fadd <10 x double> %p, %back\n";
  const std::string text = stepping(body, "<10 x double>");
  EXPECT_THAT(loop_after_pass(text, "znver4"), testing::Not(testing::HasSubstr("x double>")));
  EXPECT_THAT(loop_after_pass(text, "znver3"), testing::HasSubstr("phi <10 x double>"));
}

}  // namespace
}  // namespace platform::wasm
