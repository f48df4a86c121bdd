#include "sorvel/syntax/grammar.h"

#include <gmock/gmock.h>

#include "sorvel/syntax/editor_grammars.h"
#include "sorvel/syntax/lexer.h"

namespace sorvel::grammar {
namespace {

TEST(Grammar, ReservesExactlyTheLexersKeywords) {
  EXPECT_EQ(grammar().defs.size(), 82u);
  EXPECT_THAT(grammar().keywords(), testing::UnorderedElementsAreArray(lexer::keywords));
}

TEST(Grammar, PrintsItsRestrictedExpressionsAndNoRefusal) {
  std::string printed = print();
  EXPECT_TRUE(printed.contains("_expression_1: ($)"));
  EXPECT_TRUE(printed.contains("_expression_2: ($)"));
  EXPECT_FALSE(printed.contains("_refusal: "));
}

TEST(Grammar, TheEmacsModeListsEachBuiltinOnceInOrder) {
  EXPECT_EQ(print_emacs({"sum", "abs", "sum"}), print_emacs({"abs", "pi", "sum"}));
  EXPECT_TRUE(print_emacs({}).contains("\"pi\""));
}

}  // namespace
}  // namespace sorvel::grammar
