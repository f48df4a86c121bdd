#include <gtest/gtest.h>

#include <initializer_list>

#include "sorvel/syntax/parser.h"
#include "tests/syntax/show.h"

namespace sorvel::parser {
namespace {

struct Case {
  const char* source;
  const char* tree;
};

void expect_trees(std::initializer_list<Case> cases) {
  for (const auto& [source, tree] : cases) {
    auto expr = parse_expr(source);
    EXPECT_EQ(expr ? show(*expr) : expr.error().message, tree) << source;
  }
}

TEST(Expression, Literals) {
  expect_trees({
      {"[1_000, 1_0.5, 1e3, 1E-3, 1e999, 1e-999]", "[1000 10.5r 1000r 0.001r infr 0r]"},
      {"9223372036854775807", "9223372036854775807"},
      {"[true, false, none, trueish, a::b::c]", "[#true #false #none trueish a.b.c]"},
      {R"(["a\n\"#\x", "", """"""])", "['a\n\"#x' '' '']"},
      {"\"\"\"\n  a\\n\n    \"b\"\n  \"\"\"", "'a\\n\n  \"b\"\n'"},
      {R"(f"a{x:.3sci}b")", "(text 'a' x:.3sci 'b')"},
      {R"(f"{x:eng}{ y + 1 }{z:.0}")", "(text '' x:eng '' (+ y 1) '' z:.0 '')"},
      {R"(f"{{\t}} # ")", "(text '{\t} # ')"},
      {R"(f"")", "(text '')"},
      {"f\"\"\"\n  {x}\\n\x01\n    {{\"q\" \"\"\"", "(text '' @2:x '\\n\x01\n  {\"q\" ')"},
  });
}

TEST(Expression, Precedence) {
  expect_trees({
      {"0..n - 1", "(.. 0 (- n 1))"},
      {"a or b and not c == d", "(or a (and b (not (== c d))))"},
      {"not a and b", "(and (not a) b)"},
      {"a - b - c <> d", "(<> (- (- a b) c) d)"},
      {"-a ^ b ^ c * +d / e @ f", "(@ (/ (* (- (^ a (^ b c))) (+ d)) e) f)"},
      {"[a < b, a <= b, a > b, a >= b, a != b]", "[(< a b) (<= a b) (> a b) (>= a b) (!= a b)]"},
      {"(a < b) < c", "(< (< a b) c)"},
      {"(0..1)..=2", "(..= (.. 0 1) 2)"},
      {"-0 of S of u[s] + 1", "(+ (- (of 0 (of 'S' (index u s)))) 1)"},
      {"(0, 1_0) of m?", "(of 0,10 (? m))"},
      {"a but b with c : d", "(with (but a b) (config@1 c d))"},
      {"e : a : b[i] { x }", "(payload (config@1 (config@1 e a) (index b i)) {x})"},
      {"if a then if b then x else y", "(if a (if b x y) #none)"},
  });
}

TEST(Expression, LinesContinueAndAreMarked) {
  expect_trees({
      {"[1\n -2\n 3]", "[1 @2:(- 2) @3:3]"},
      {"[1\n +2\n 3]", "[(+ 1 @2:2) @3:3]"},
      {"a # why\n\n  * b\n  and c", "(and (* a @3:b) @4:c)"},
      {"[a\n# why\n+ b]", "[a @3:(+ b)]"},
      {"if c then a\nelse b", "(if c a @2:b)"},
      {"f(\n  g(x), # first\n  y) + z", "(+ (f @2:(g x) @3:y) @3:z)"},
      {"e\n  : { k: 1 }", "(config@2 e @2:(map k=1))"},
      {"[head\n[a]]", "[head @2:[a]]"},
      {"\n\n x # note\n", "x"},
  });
}

TEST(Expression, CallsAndSubscripts) {
  expect_trees({
      {"fig::panel (x, y == 1,)", "(fig.panel x (== y 1))"},
      {"[f'(x), f(:x, y), f''(a, ::b)]", "[(f'1 x) (f'0 :x y) (f'2 a ::b)]"},
      {"S(A: 1)", "(variant S A=1)"},
      {"f(a : style, b)", "(f (config@1 a style) b)"},
      {"(A: Real | B: Int)(A: 1)", "(variant (A: Real | B: Int) A=1)"},
      {"(D: Real, E: Int)(1, 0)", "(described (product D=1 E=0) :(D: Real, E: Int))"},
      {"xs[i]", "(index xs i)"},
      {"xs [i]", "(payload xs {[i]})"},
      {"a[.., 2.., ..3, ..=4, 1..3, k : c]", "(index a .. 2.. ..3 ..=4 (.. 1 3) (config@1 k c))"},
  });
}

TEST(Expression, Brackets) {
  expect_trees({
      {"[(3), (3, 4), (a: 1, 0: 2, 00: 3)]", "[3 (site 3 4) (product a=1 0=2 00=3)]"},
      {"A but ((i, j): 2)", "(but A (sites [i j]=2))"},
      {"[{}, { a: 1, b: c }]", "[(map) (map a=1 b=c)]"},
      {"{ a: 1, (k): 2, (k): 3 }", "(items 'a'=1 k=2 k=3)"},
      {"{ each k in ks { (k): f(k) }, z: 0 }", "(items (each k in ks {[k (f k)]}) 'z'=0)"},
      {"{ c: Real := 2, state n: Int|None := 0, c }", "{c:Real:=2; state n:Int|None:=0; c}"},
      {"{ (i, _): Site<2> := s, i }", "{(i, _):Site<2>:=s; i}"},
      {"{ (D: Real, E: Int)(d, e) := u, d }", "{(D: d, E: e):(D: Real, E: Int):=u; d}"},
      {"{ C((0: x), { a, b: (y) }) := u, x }", "{C((0: x), { a, b: (y) }):=u; x}"},
      {"view { a := 1, x, y }", "(payload view {a:=1; x y})"},
      {"hover { }", "(payload hover {})"},
  });
}

TEST(Expression, WritesAndTheComparisonsThatLookLikeThem) {
  expect_trees({
      {"scrub(g) { a := 1, p <- a, p <- 2 }", "(writes (scrub g) a:=1; p=a p=2)"},
      {"tap : c { p <- 1 }", "(tap c p=1)"},
      {"tap((at: g)) : c : d { p <- 1 }",
       "(writes (config@1 (config@1 (tap (product at=g)) c) d) p=1)"},
      {"{ x <-1 }", "{(< x (- 1))}"},
      {"{ x <-1 + 3 }", "{(< x (+ (- 1) 3))}"},
      {"f { 1\n x <- a and {\n y <- b } }",
       "(payload f {1 @2:(and (< x (- a)) {@3:(< y (- b))})})"},
  });
}

TEST(Expression, Headers) {
  expect_trees({
      {"for (i, j) in box { k := i, k }", "(for (i, j) in box {k:=i; k})"},
      {"each [a, V(b)] in [u, v] a + b", "(each a V(b) in [u v] {(+ a b)})"},
      {"for i in s {\n in 0..1 { 0 }\n in r i }",
       "(for i in s in@2 @2:(.. 0 1) {@2:0} in@3 @3:r {@3:i})"},
      {"reduce s := 0 for x in xs while g : c { s }", "(reduce s 0 for x xs while g c {s})"},
      {"fold u := u0\n while g { u }", "(fold u u0 while @2:g {@2:u})"},
      {"match s { A(x) then x, B(X: x, Y: _) then 1, else 0 }",
       "(match s [A x x] [B (X: x, Y: _) 1] else 0)"},
  });
}

TEST(Expression, FailsWithTheParsersOwnMessage) {
  ast::Diag empty = parse_expr(" \n").error();
  EXPECT_TRUE(empty.message.starts_with("expected ")) << empty.message;
  EXPECT_NE(empty.message, "expected an expression");
  EXPECT_TRUE(empty.at_end);

  ast::Diag open = parse_expr("\n\n(").error();
  EXPECT_TRUE(open.message.starts_with("expected ")) << open.message;
  EXPECT_EQ(open.line, 1u);
  EXPECT_TRUE(open.at_end);

  EXPECT_FALSE(parse_expr("1 2").error().at_end);
}

}  // namespace
}  // namespace sorvel::parser
