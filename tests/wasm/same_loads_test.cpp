#include "platform/wasm/module/same_loads.h"

#include <gmock/gmock.h>

#include <string>

#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A loop over a row whose site is counted twice, by `%at` from the row's start and by `%site`
/// from the field's, as a site loop steps its own offset beside its column. Each pass reads the
/// sample at `%at` and the one after it, then `body` reads the site by `%site` as `%own`, and the
/// pass stores `%out`.
std::string row(const std::string& type, const std::string& body) {
  return "define void @row(ptr %memory, i64 %start, i64 %to) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %at = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %site = phi i64 [ %start, %entry ], [ %site_next, %loop ]\n"
         "  %column = add i64 %start, %at\n"
         "  %place = getelementptr " +
         type +
         ", ptr %memory, i64 %column\n"
         "  %middle = load " +
         type +
         ", ptr %place\n"
         "  %beside = getelementptr " +
         type +
         ", ptr %place, i64 1\n"
         "  %right = load " +
         type + ", ptr %beside\n" + body +
         "  %target = add i64 %to, %at\n"
         "  %written = getelementptr " +
         type +
         ", ptr %memory, i64 %target\n"
         "  store " +
         type +
         " %out, ptr %written\n"
         "  %next = add nuw nsw i64 %at, 1\n"
         "  %site_next = add i64 %site, 1\n"
         "  %done = icmp eq i64 %next, 100\n"
         "  br i1 %done, label %exit, label %loop\n"
         "exit:\n"
         "  ret void\n}\n";
}

const std::string own = "  %own_place = getelementptr i64, ptr %memory, i64 %site\n";

TEST(SameLoads, ReadsAPlaceThatTheBlockReadAlreadyFromItsRegisterAndTakesTheSiteOutOfItsWindow) {
  struct Case {
    const char* shape;
    std::string module;
    unsigned loads;   ///< Left in the loop.
    bool subtracted;  ///< A subtraction is left.
  };
  const Case cases[] = {
      {"a window's sum less its site",
       row("i64", own + "  %own = load i64, ptr %own_place\n"
                        "  %pair = add nsw i64 %middle, %right\n  %sum = add nsw i64 %pair, 7\n"
                        "  %out = sub nsw i64 %sum, %own\n"),
       2, false},
      {"the site less the window's sum",
       row("i64", own + "  %own = load i64, ptr %own_place\n"
                        "  %sum = add i64 %middle, %right\n  %out = sub i64 %own, %sum\n"),
       2, true},
      {"a store between the two reads",
       row("i64", own + "  store i64 0, ptr %beside\n  %own = load i64, ptr %own_place\n"
                        "  %sum = add i64 %middle, %right\n  %out = sub i64 %sum, %own\n"),
       3, true},
      {"the sample two after the site",
       row("i64",
           "  %later = add i64 %site, 2\n"
           "  %own_place = getelementptr i64, ptr %memory, i64 %later\n"
           "  %own = load i64, ptr %own_place\n"
           "  %sum = add i64 %middle, %right\n  %out = sub i64 %sum, %own\n"),
       3, true},
      {"a sum whose part is read again",
       row("i64", own + "  %own = load i64, ptr %own_place\n"
                        "  %pair = add i64 %middle, %right\n  %sum = add i64 %pair, %pair\n"
                        "  %out = sub i64 %sum, %own\n"),
       2, true},
      {"a sum of Reals, which does not cancel",
       row("double",
           "  %own_place = getelementptr double, ptr %memory, i64 %site\n"
           "  %own = load double, ptr %own_place\n"
           "  %sum = fadd double %middle, %right\n  %out = fsub double %sum, %own\n"),
       2, true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.shape);
    std::string text = text_after<SameLoads>(each.module);
    EXPECT_EQ(occurrences(text, " = load "), each.loads) << text;
    EXPECT_EQ(occurrences(text, " = sub ") + occurrences(text, " = fsub "),
              each.subtracted ? 1U : 0U)
        << text;
  }
}

}  // namespace
}  // namespace platform::wasm
