#include "sorvel/syntax/ast.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "sorvel/syntax/parser.h"

namespace sorvel::ast {
namespace {

std::optional<Pattern> pattern_of(std::string_view source) {
  return expr_pattern(*parser::parse_expr(source).value());
}

TypeAst type_of(const std::string& source) {
  return parser::parse_document("x: " + source + " = 0").items.at(0).stated->fiber;
}

TEST(Pattern, ReadsFromAnExpressionThroughLineMarksAndBack) {
  Pattern pattern = pattern_of("Cons(\n(\n_d), (i, _), (at: E()),\n{ rho: rho, vel: v })").value();
  EXPECT_EQ(to_string(pattern), "Cons(_d, (i, _), (at: E()), { rho, vel: v })");
  EXPECT_EQ(to_string(expr_pattern(*pattern_expr(pattern)).value()), to_string(pattern));

  std::vector<std::string_view> names;
  pattern.collect_names(names);
  EXPECT_THAT(names, testing::ElementsAre("_d", "i", "rho", "v"));

  for (const char* source : {"fig::panel", "V(a, 1)", "(at: -p)", "{ (k): v }", "[a]"}) {
    EXPECT_FALSE(pattern_of(source)) << source;
  }
}

TEST(Type, InstantiatesOnlyBareArguments) {
  TypeAst type = type_of("(a: k, b: V<k, 2, k<1>, W<k>>, c: (A: S<k> | B: R))");
  EXPECT_TRUE(type.instantiated("k", 3) ==
              type_of("(a: k, b: V<3, 2, k<1>, W<3>>, c: (A: S<3> | B: R))"));
  EXPECT_FALSE(type.instantiated("k", 3) == type.instantiated("k", 4));
  EXPECT_FALSE(type_of("(A: R, B: R)") == type_of("(A: R | B: R)"));
}

TEST(Src, QuotesOneLineWithItsTabsExpanded) {
  const SourceLines lines("a\r\n\nπb\tc\t\td\r");
  EXPECT_EQ(lines.quote(1)->text, "a");
  EXPECT_EQ(lines.quote(2)->text, "");
  EXPECT_EQ(lines.quote(3)->text, "πb  c       d\r");
  EXPECT_FALSE(lines.quote(0));
  EXPECT_FALSE(SourceLines("a\n").quote(2));
}

TEST(Src, QuotesAWindowOfALongLineAroundItsPlace) {
  const std::string line = "x = " + base::repeat("a + ", 500) + "(b";
  const std::string source = "y = 1\n" + line + "\nz = 2";
  const SourceLines lines(source);
  const std::size_t line_start = 6;
  struct Case {
    std::optional<std::size_t> at;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, line.substr(0, 100) + "…"},
      {line_start + 1000, "…" + line.substr(950, 100) + "…"},
      {line_start + line.size(), "…" + line.substr(line.size() - 100)},
      {2, line.substr(0, 100) + "…"},  // on another line
  };
  for (const Case& quoted : cases) EXPECT_EQ(lines.quote(2, quoted.at)->text, quoted.text);
  EXPECT_EQ(lines.quote(1, 3)->text, "y = 1");
}

}  // namespace
}  // namespace sorvel::ast
