#include "sorvel/syntax/lexer.h"

#include <gmock/gmock.h>

namespace sorvel::lexer {
namespace {

using testing::ElementsAre;

TEST(Lexer, Escapes) {
  EXPECT_EQ(string_text(R"(\n\t\"\\n\r\é\)"), "\n\t\"\\nré\\");
  // A code point needs its braces and one to six digits, and names no surrogate.
  EXPECT_EQ(string_text(R"(\u{1b}[\u{0}\u{10FFFF}\u{d800}\u{}\u{1b\\u{1b})"),
            "\x1b[" + std::string(1, '\0') + "\U0010FFFFu{d800}u{}u{1b\\u{1b}");
}

TEST(Lexer, TripleQuotedTextLosesItsCommonIndentation) {
  constexpr std::pair<const char*, const char*> cases[] = {
      {"\n    a\n     b\n  ", "a\n b\n"},   {"a\n  b", "a\n  b"},
      {"\n\ta\n  b", "\ta\n  b"},           {"\n\n  a\n\u00A0\n    \n  b", "\na\n\u00A0\n  \nb"},
      {"\r\n  a\r\n\r\n  b", "a\r\n\r\nb"}, {"\n  ", "  "},
  };
  for (const auto& [content, value] : cases) EXPECT_EQ(triple_text(content), value);
}

TEST(Lexer, AHoleCountsAsTextAndEveryPieceComesBack) {
  EXPECT_THAT(triple_pieces({"\n    a\n  ", "\n    b"}), ElementsAre("  a\n", "\n  b"));
  EXPECT_THAT(triple_pieces({"\x01\xFF", "", "\xFF"}), ElementsAre("\x01\xFF", "", "\xFF"));
  EXPECT_THAT(triple_pieces({}), ElementsAre());
}

}  // namespace
}  // namespace sorvel::lexer
