#include "sorvel/language/classify.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "sorvel/graph/workspace/library.h"
#include "tests/support/process.h"

namespace sorvel::highlight {
namespace {

std::string captures(std::string_view text) {
  return base::join(spans(text), " ", [&](const Span& span) {
    std::string_view capture = name(span.capture);
    std::string piece(text.substr(span.at, span.len));
    return capture.starts_with("punctuation") ? piece : piece + "/" + std::string(capture);
  });
}

TEST(Highlight, Captures) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(f"a{x}b{{" é)", R"(f"/string a/string { x/variable } b{{"/string é/variable)"},
      {"f\"ab\\", "f\"/string ab\\/string"},
      {"\"ab\nc # d", "\"ab/string c/variable # d/comment"},
      {"1.5e-3..=1e 1.x", "1.5e-3/number ..=/operator 1/number e/variable 1/number . x/property"},
      {"x: Vector<Real>|None :=",
       "x/variable : Vector/type </operator Real/type >/operator |/operator None/type "
       ":=/keyword.operator"},
      {"f(x: Real) g(y: Int)",
       "f/function ( x/variable : Real/type ) g/function ( y/property : Int/variable )"},
      {"use a as b b::line(",
       "use/keyword a/variable as/keyword b/namespace b/namespace :: line/constructor ("},
      {"t <- scrub( sin( block pi none",
       "t/variable.special <-/keyword.operator scrub/type ( sin/function.builtin ( "
       "block/constructor pi/constant.builtin none/boolean"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(captures(text), expected);
}

TEST(Highlight, EveryPrefixOfTheLibraryHasOrderedSpansInsideIt) {
  for (const graph::workspace::StdDoc& library : graph::workspace::parsed_std()) {
    // A prefix is cut from the start of its paragraph, which keeps this linear.
    for (std::string_view paragraph : base::split(library.text, "\n\n")) {
      for (std::size_t length = 0; length <= paragraph.size(); ++length) {
        std::size_t end = 0;
        for (const Span& span : spans(paragraph.substr(0, length))) {
          ASSERT_TRUE(span.at >= end && span.len > 0) << paragraph.substr(0, length);
          end = span.at + span.len;
        }
        ASSERT_LE(end, length);
      }
    }
  }
}

TEST(Highlight, TheVerbPrintsHtmlOrTheTokenDump) {
  EXPECT_EQ(test::run_sorvel({"highlight", "-"}, {.input = "a<\n"}).out,
            R"(<span class="hl-variable">a</span><span class="hl-operator">&lt;</span>)"
            "\n");
  EXPECT_EQ(test::run_sorvel({"highlight", "-", "--json"}, {.input = "x = 1"}).out, R"({
  "schema": "vistrel-document-tokens",
  "version": 1,
  "offsets": "utf8-bytes",
  "tokens": [
    {"at": 0, "len": 1, "capture": "variable"},
    {"at": 2, "len": 1, "capture": "operator"},
    {"at": 4, "len": 1, "capture": "number"}
  ]
}
)");
}

}  // namespace
}  // namespace sorvel::highlight
