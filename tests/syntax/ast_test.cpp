#include "sorvel/syntax/ast.h"

#include <gmock/gmock.h>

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
  constexpr std::string_view source = "a\r\n\nπb\tc\t\td\r";
  EXPECT_EQ(Src::quote(source, 1)->text, "a");
  EXPECT_EQ(Src::quote(source, 2)->text, "");
  EXPECT_EQ(Src::quote(source, 3)->text, "πb  c       d\r");
  EXPECT_FALSE(Src::quote(source, 0));
  EXPECT_FALSE(Src::quote("a\n", 2));
}

}  // namespace
}  // namespace sorvel::ast
