#include "platform/wasm/module/unpack_chains.h"

#include <gmock/gmock.h>

#include <string>

#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A loop of `steps` passes that carries `p`, a packed pair, from `%start`, with `body` making its
/// next value `%q`; the pair is read after the loop too.
std::string stepping(const std::string& body) {
  return "define <2 x double> @step(<2 x double> %start, i64 %steps, ptr %out) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %i = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %p = phi <2 x double> [ %start, %entry ], [ %q, %loop ]\n" +
         body +
         "  %next = add i64 %i, 1\n"
         "  %more = icmp ult i64 %next, %steps\n"
         "  br i1 %more, label %loop, label %done\n"
         "done:\n"
         "  ret <2 x double> %q\n"
         "}\n";
}

/// The loop's text after the pass, from its label to the block after it.
std::string loop_after_pass(const std::string& text) {
  std::string printed = text_after<UnpackChains>(text);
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

}  // namespace
}  // namespace platform::wasm
