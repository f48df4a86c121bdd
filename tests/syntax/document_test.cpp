#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "sorvel/syntax/parser.h"
#include "tests/syntax/show.h"

namespace sorvel::parser {
namespace {

std::string shown_without_diagnostics(std::string_view text) {
  ast::Document document = parse_document(text);
  for (const ast::Diag& diag : document.diags) ADD_FAILURE() << diag.line << ": " << diag.message;
  return show(document);
}

TEST(Document, HoldsEveryItemForm) {
  constexpr std::string_view text = R"("""All of it."""
use std::*
use "a\"b.sorv"::{p,
  q,}
use gas as mono with (gamma: 1.5)
"""A gas."""
module gas(gamma: Real = 1.4, pressure(rho: Real): Real, seed(): Int) {
  """Dropped."""
  """Heat."""
  cv = gamma
}
"""The rate."""
# A comment does not part a doc string from its item.
port rate: Vector<Real, 1_0>|None = none
state t =
  0
fiber Space<k> = (start: Site<k>, inner: (a: Real))
fiber Shape = (A: Real
  | B: (C: Int | D: Int))
fiber Instant = affine Real
"""First only."""
(s: V(i, (j)), 0: { m }) = u
"""Binds nothing."""
(_, _) = u
f((D: Real)(d), { k }: M, c: Real = 2) : { by: 1 } = c
without = 2
"""Ticks."""
every 0.5 while t  < 1 : fast { d := 1, t <- t + d }
while on { t <- 0 })";
  EXPECT_EQ(shown_without_diagnostics(text), R"('All of it.'
2: use std *
3: use 'a"b.sorv' {p q}
5: use gas mono gamma=1.5r
7: module gas gamma:Real=1.4r pressure(rho:Real):Real seed():Int 'A gas.'
  10: cv = gamma 'Heat.'
14: rate port :Vector<Real, 10>|None = #none 'The rate.'
15: t state = @16:0
17: Space fiber k start:Site<k> inner:(a: Real) = #none
18: Shape sum A:Real B:(C: Int | D: Int) = #none
20: Instant fiber Real = #none
22: i reads .s V#0 V/2 = u 'First only.'
22: j reads .s V#1 #0 = u
22: m reads .0 [m] = u
25: f ((D: d):(D: Real) { k }:M c:Real=2) by=1 = c
26: without = 2
28: every 0.5r while (< t 1) 't  < 1' fast d:=1; t=(+ t d) 'Ticks.'
29: every #none while on 'on' t=0)");
}

TEST(Document, LayoutLosesNoItem) {
  EXPECT_EQ(shown_without_diagnostics(""), "");
  EXPECT_EQ(shown_without_diagnostics("\n  \n# only a note"), "");
  EXPECT_EQ(shown_without_diagnostics("x = 1 # note"), "1: x = 1");
  EXPECT_EQ(shown_without_diagnostics("# note\r\nx = 1\r\n\r\ny = 2\r\n"), "2: x = 1\n4: y = 2");
  EXPECT_EQ(shown_without_diagnostics("comment = f(comment)"), "1: comment = (f comment)");
}

TEST(Document, AnItemSpansItsNameOrItsWholePatternBinding) {
  ast::Document document = parse_document("port abc = 1\n(i, j) = s\n");
  ASSERT_EQ(document.items.size(), 3u);
  EXPECT_EQ(document.items[0].span, (ast::Span{5, 8}));
  EXPECT_EQ(document.items[2].span, (ast::Span{13, 23}));
}

TEST(Document, BadItemsCostOnlyThemselvesAndAreReportedInLineOrder) {
  ast::Document document = parse_document(R"(a = 1
"""Goes with the refused item."""
b = a < a < a
c = 2
"""Waits past the bad line."""
port p
d = 3 4
e = """ ( """
module m() { x = 1, y = 0..1..2 }
f = 5)");
  EXPECT_EQ(show(document),
            "1: a = 1\n4: c = 2\n8: e = '( ' 'Waits past the bad line.'\n10: f = 5");
  auto head = [](const ast::Diag& diag) {
    return base::format("{}: {}", diag.line, diag.message.substr(0, 14));
  };
  EXPECT_EQ(base::join(document.diags, "|", head),
            "3: a comparison s|6: `p`: a port mu|7: unexpected `4`|9: a range must h");
}

TEST(Document, RealDocumentsStayInsideTheDepthLimit) {
  for (const std::string& value : {
           base::repeat("(", 200) + "1" + base::repeat(")", 200),
           base::repeat("[", 200) + base::repeat("]", 200),
           base::repeat("f({ a := 1, ", 100) + "a" + base::repeat(" })", 100),
           "1" + base::repeat(" + 1", 999),
       }) {
    EXPECT_TRUE(parse_document("x = " + value).diags.empty()) << value.substr(0, 20);
  }
}

TEST(Document, TextNestedTooDeeplyCostsOneItem) {
  constexpr std::size_t depth = 10'000;
  for (const std::string& item : {
           "x = " + base::repeat("(", depth) + "1" + base::repeat(")", depth),
           "x = " + base::repeat("a[", depth) + "0" + base::repeat("]", depth),
           "x = " + base::repeat("{ p <- ", depth) + "1" + base::repeat(" }", depth),
           "x: " + base::repeat("V<", depth) + "R" + base::repeat(">", depth) + " = 1",
           base::repeat("(", depth) + "i" + base::repeat(")", depth) + " = s",
       }) {
    ast::Document document = parse_document(item + "\ny = 2\n");
    ASSERT_EQ(document.diags.size(), 1u) << item.substr(0, 20);
    EXPECT_TRUE(document.diags[0].message.contains("too deeply")) << document.diags[0].message;
    EXPECT_EQ(show(document), "2: y = 2");
  }
}

TEST(Document, KeepsTheTextOfEachShortExpressionOnOneLineAsWritten) {
  const std::string long_sum = "a" + base::repeat(" + a", 20);
  auto document = std::make_unique<ast::Document>(
      parse_document("x = a  *  (b + 1)\ny = " + long_sum + "\nz = f(\n  2)\n"));
  ASSERT_TRUE(document->diags.empty());
  // A copy keeps the texts after the document read is gone.
  const ast::Document copy = *document;
  document.reset();
  const ast::Expr& product = *copy.items[0].value;
  const auto* operands = product.as<ast::Expr::Binary>();
  ASSERT_NE(operands, nullptr);
  EXPECT_EQ(copy.written.find(product), "a  *  (b + 1)");
  EXPECT_EQ(copy.written.find(*operands->left), "a");
  EXPECT_EQ(copy.written.find(*copy.items[1].value), std::nullopt) << "longer than a quote";
  EXPECT_EQ(copy.written.find(*copy.items[2].value), std::nullopt) << "on two lines";
}

TEST(Document, AnExpressionKeptTwiceKeepsItsFirstText) {
  const ast::ExprPointer first = ast::make_expr(ast::Expr::None{});
  const ast::ExprPointer second = ast::make_expr(ast::Expr::None{});
  const ast::ExprPointer never = ast::make_expr(ast::Expr::None{});
  ast::Written::Kept kept;
  kept.keep(*second, "b");
  kept.keep(*first, "a");
  kept.keep(*second, "b again");
  const ast::Written written(std::move(kept));
  EXPECT_EQ(written.find(*first), "a");
  EXPECT_EQ(written.find(*second), "b");
  EXPECT_EQ(written.find(*never), std::nullopt);
}

}  // namespace
}  // namespace sorvel::parser
