#include "platform/wasm/module/overlap_tails.h"

#include <gmock/gmock.h>

#include <string>

#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// The end of a pass of a loop of `count` passes counted by `%at`, and the head of its exit.
std::string counted_to(const std::string& count) {
  return "  %next = add nuw nsw i64 %at, 1\n  %done = icmp eq i64 %next, " + count +
         "\n  br i1 %done, label %exit, label %loop\nexit:\n";
}

/// The regions that the loops read and write, each a type of its own.
const std::string regions =
    "!0 = !{!\"regions\"}\n!1 = !{!\"read\", !0, i64 0}\n!2 = !{!\"written\", !0, i64 0}\n"
    "!3 = !{!1, !1, i64 0}\n!4 = !{!2, !2, i64 0}\n";

/// A function whose loop of `count` passes, counted by `%at`, loads `%in` from a place that
/// `read` makes and stores what `body` makes of it at `%out`; without a target, a vector
/// register is taken to hold four bytes.
std::string looping(const std::string& count, const std::string& read, const std::string& body) {
  return "define void @row(ptr %memory, i64 %from, i64 %to) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %at = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %held = phi i64 [ 3, %entry ], [ %held_next, %loop ]\n" +
         read + body + "  %held_next = add i64 %held, 1\n" + counted_to(count) +
         "  %last = phi i64 [ %held, %loop ]\n"
         "  %end = getelementptr i8, ptr %memory, i64 %last\n"
         "  store i8 0, ptr %end, !tbaa !4\n"
         "  ret void\n}\n" +
         regions;
}

const std::string read_apart =
    "  %source = add i64 %from, %at\n"
    "  %place = getelementptr i8, ptr %memory, i64 %source\n"
    "  %in = load i8, ptr %place, !tbaa !3\n";
const std::string written_apart =
    "  %truth = icmp ne i8 %in, 0\n  %out = zext i1 %truth to i8\n"
    "  %target = add i64 %to, %at\n"
    "  %written = getelementptr i8, ptr %memory, i64 %target\n"
    "  store i8 %out, ptr %written, !tbaa !4\n";

TEST(OverlapTails, RunsTheLastVectorOfALoopOfBytesAgainWhereItReadsNothingThatItWrites) {
  struct Case {
    const char* shape;
    std::string module;
    std::string first_end;  ///< Of the loop's test, or "" where the loop is left alone.
  };
  const Case cases[] = {
      {"ten passes, two past the whole vectors", looping("10", read_apart, written_apart), "8"},
      {"a count that whole vectors cover", looping("12", read_apart, written_apart), ""},
      {"fewer passes than a vector holds", looping("3", read_apart, written_apart), ""},
      {"a count known only as it runs", looping("%to", read_apart, written_apart), ""},
      {"a store to the region that the loop reads",
       looping("10", read_apart,
               "  %target = add i64 %to, %at\n"
               "  %written = getelementptr i8, ptr %memory, i64 %target\n"
               "  store i8 %in, ptr %written, !tbaa !3\n"),
       ""},
      {"a store to one place at each pass",
       looping("10", read_apart,
               "  %written = getelementptr i8, ptr %memory, i64 %to\n"
               "  store i8 %in, ptr %written, !tbaa !4\n"),
       ""},
      {"a load of eight bytes",
       looping("10",
               "  %source = add i64 %from, %at\n"
               "  %place = getelementptr i8, ptr %memory, i64 %source\n"
               "  %wide = load i64, ptr %place, !tbaa !3\n  %in = trunc i64 %wide to i8\n",
               written_apart),
       ""},
      {"a truth worked out as a float",
       looping("10", read_apart,
               "  %real = uitofp i8 %in to double\n  %truth = fcmp une double %real, 0.0\n"
               "  %out = zext i1 %truth to i8\n"
               "  %target = add i64 %to, %at\n"
               "  %written = getelementptr i8, ptr %memory, i64 %target\n"
               "  store i8 %out, ptr %written, !tbaa !4\n"),
       ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.shape);
    std::string text = text_after<OverlapTails>(each.module);
    if (each.first_end.empty()) {
      EXPECT_EQ(occurrences(text, "= phi i64 [ 0, %entry ]"), 1U) << text;
      EXPECT_EQ(occurrences(text, "store i8 %"), 1U) << text;
      continue;
    }
    // The loop stops at its last whole vector, and its copy starts a vector's passes, four,
    // before the end and steps every counter from there, so that what follows the loop reads
    // the copy's last values.
    EXPECT_THAT(text, testing::HasSubstr("icmp eq i64 %next, " + each.first_end)) << text;
    EXPECT_THAT(text, testing::HasSubstr("sub i64 %next, 2")) << text;
    EXPECT_THAT(text, testing::HasSubstr("sub i64 %held_next, 2")) << text;
    EXPECT_THAT(text, testing::HasSubstr(", 10\n  br i1")) << text;
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("%last = phi i64 [ %held, %loop ]"))) << text;
    EXPECT_EQ(occurrences(text, "store i8 %out"), 2U) << text;
  }
}

/// A loop of `count` passes that reads samples of `type` from two places a pass and stores what
/// `body` makes of them, `%out`; without a target, a vector register holds 32 bits.
std::string looping_over(const std::string& type, const std::string& count,
                         const std::string& body) {
  return "define void @row(ptr %memory, i64 %from, i64 %to) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %at = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %source = add i64 %from, %at\n"
         "  %place = getelementptr " +
         type +
         ", ptr %memory, i64 %source\n"
         "  %left = load " +
         type +
         ", ptr %place, !tbaa !3\n"
         "  %beside = getelementptr " +
         type +
         ", ptr %place, i64 1\n"
         "  %right = load " +
         type + ", ptr %beside, !tbaa !3\n" + body +
         "  %target = add i64 %to, %at\n"
         "  %written = getelementptr " +
         type +
         ", ptr %memory, i64 %target\n"
         "  store " +
         type + " %out, ptr %written, !tbaa !4\n" + counted_to(count) + "  ret void\n}\n" + regions;
}

TEST(OverlapTails, RunsTheLastVectorOfALoopOfWiderSamplesAgainByTheLanesThatTheyTake) {
  struct Case {
    const char* shape;
    std::string module;
    bool overlapped;  ///< The loop of 9 passes stops at 8, and a copy runs the last 2 again.
  };
  const Case cases[] = {
      {"a sum of two halfwords", looping_over("i16", "9", "  %out = add i16 %left, %right\n"),
       true},
      {"the least of two halves, floats, of which one pass is left over",
       looping_over("half", "9",
                    "  %less = fcmp olt half %left, %right\n"
                    "  %out = select i1 %less, half %left, half %right\n"),
       false},
      {"a count that whole vectors cover",
       looping_over("i16", "10", "  %out = add i16 %left, %right\n"), false},
      {"words, of which a vector holds fewer than two",
       looping_over("i32", "9", "  %out = add i32 %left, %right\n"), false},
      {"halfwords worked out as doubles",
       looping_over("i16", "9",
                    "  %wide = sitofp i16 %left to double\n  %sum = fadd double %wide, 1.0\n"
                    "  %out = fptosi double %sum to i16\n"),
       false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.shape);
    std::string text = text_after<OverlapTails>(each.module);
    EXPECT_EQ(occurrences(text, "store "), each.overlapped ? 2U : 1U) << text;
    if (!each.overlapped) continue;
    EXPECT_THAT(text, testing::HasSubstr("icmp eq i64 %next, 8")) << text;
    EXPECT_THAT(text, testing::HasSubstr("sub i64 %next, 1")) << text;
    EXPECT_THAT(text, testing::HasSubstr(", 9\n  br i1")) << text;
  }
}

TEST(OverlapTails, RunsTheLastVectorOfALoopOfFloatsAgainWhereMoreThanOnePassIsLeftOver) {
  // A processor whose vector registers hold four doubles or eight floats: a pass over floats run
  // again costs as much as one left over, so a tail of one is left to run alone, as is the tail of
  // a long row.
  struct Case {
    const char* shape;
    std::string module;
    std::string first_end;  ///< Of the shortened loop, or "" where the loop is left alone.
  };
  const std::string sum = "  %both = fadd double %left, %right\n  %out = fmul double %both, 0.5\n";
  const Case cases[] = {
      {"a mean of two doubles, three left over", looping_over("double", "11", sum), "8"},
      {"a mean of two doubles, one left over", looping_over("double", "9", sum), ""},
      {"a count that whole vectors cover", looping_over("double", "12", sum), ""},
      {"a row of doubles so long that the three left over hardly count",
       looping_over("double", "67", sum), ""},
      {"floats worked out as doubles, whose lanes are four",
       looping_over("float", "11",
                    "  %wide = fpext float %left to double\n"
                    "  %sum = fadd double %wide, 1.0\n"
                    "  %out = fptrunc double %sum to float\n"),
       "8"},
      {"a double that an intrinsic works out",
       looping_over("double", "11", "  %out = call double @llvm.sqrt.f64(double %left)\n"), "8"},
      {"a double that the library works out",
       looping_over("double", "11", "  %out = call double @cos(double %left)\n") +
           "declare double @cos(double)\n",
       ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.shape);
    std::string text = text_after_on<OverlapTails>(each.module, "x86-64-v3");
    EXPECT_EQ(occurrences(text, "store "), each.first_end.empty() ? 1U : 2U) << text;
    if (each.first_end.empty()) continue;
    EXPECT_THAT(text, testing::HasSubstr("icmp eq i64 %next, " + each.first_end)) << text;
    EXPECT_THAT(text, testing::HasSubstr("sub i64 %next, 1")) << text;
    EXPECT_THAT(text, testing::HasSubstr(", 11\n  br i1")) << text;
  }
}

}  // namespace
}  // namespace platform::wasm
