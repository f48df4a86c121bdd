#include <gmock/gmock.h>

#include <initializer_list>

#include "base/text.h"
#include "sorvel/syntax/parser.h"

namespace sorvel::parser {
namespace {

/// A document with exactly one diagnostic.
struct Case {
  std::string_view source;
  const char* message;       ///< A part of it, with whatever fills its holes.
  const char* spanned = "";  ///< Empty when there is no span.
  std::size_t line = 1;
};

void expect_diagnostics(std::initializer_list<Case> cases) {
  for (const auto& [source, message, spanned, line] : cases) {
    SCOPED_TRACE(source);
    std::vector<ast::Diag> diags = parse_document(source).diags;
    EXPECT_EQ(diags.size(), 1u);
    if (diags.empty()) continue;
    ast::Span span = diags[0].span.value_or(ast::Span{});
    EXPECT_THAT(diags[0].message, testing::HasSubstr(message));
    EXPECT_EQ(source.substr(span.start, span.end - span.start), spanned);
    EXPECT_EQ(diags[0].line, line);
  }
}

TEST(Diagnostics, TheGrammarNamesWrongItems) {
  expect_diagnostics({
      {"a = 1 b = 2", "unexpected `b` after the item"},
      {"use = 1", "expected a file string or a namespace name after `use`"},
      {"use std::a", "expected the names to import after `::`"},
      {"use m as n with (k 1)", "write `with (k: <expr>)`"},
      {"module m { x = 1 }", "and `module m()` where the module has no hole"},
      {"module m(h) { }", "`h`: a hole states the fiber it takes"},
      {"module m() {\n port p = 1\n}", "a module holds values, functions and fibers", "", 2},
      {"port p", "`p`: a port must declare an initial value — write `port p = <expr>`"},
      {"state s: Real", "write `state s = <expr>`"},
      {"fiber F", "`F`: a fiber must declare its components, its variants or its module"},
      {"fiber F = (A: Real | B: Real, C: Real)", "and this one writes both"},
      {"fiber F = (a: Real, b: Real | c: Real)", "and this one writes both"},
      {"x: Real|None|None = 1", "exactly one alternative after `|`"},
      {"f(x) x", "function `f`: expected `=` and a body, found `x`"},
      {"(i, j) s", "a top-level pattern must bind an expression"},
      {"while { p <- 1 }", "a `while` block states a guard"},
      {"every 1 p <- 1", "expected `{` — an update's body"},
  });
}

TEST(Diagnostics, TheGrammarNamesWrongExpressions) {
  expect_diagnostics({
      {"x = if c a", "expected `then`, found `a`"},
      {"x = ns.y", "a namespace step is spelled `::`"},
      {"x = f(a).y", "a component must be read by its key"},
      {"x = (f)(a)", "only named functions can be called"},
      {"x = f'", "`f'` is a call — write `f'(x)`"},
      {"x = f(k = 1)", "`f`: arguments in parens must be positional; `k =` names"},
      {"x = el : ]", "configuration is a Map"},
      {"x = a[1:3]", "expected "},
      {"x = (3,)", "a comma inside parens builds a site"},
      {"x = reduce u = 0 { u }", "a reduce must seed its accumulator with `:=`"},
      {"x = fold u := u0 u", "a fold must have a body — expected `{`, found `u`"},
      {"x = match s { A then 1 }", "`A`: an arm reads its variant's payload"},
      {"x = match s { A(v) v }", "write `A(x) then x`"},
      {"x = each i of s { i }", "write `each i in 0..n { … }`"},
      {"x = for i in 0..3 (i)", "a comprehension must have a body, braced or bare"},
      {"x = for [(i, j), k] in s { k }", "a lockstep binder must be a name"},
      {"x = for i in s { in ..1 { 0 } }", "a clause's box must state both of its ends"},
      {"x = { each y in xs y }", "a Map literal's walk must have a braced body"},
      {"x = { port p = 1 }", "a local port cannot be durable"},
      {"x = { y = 1 }", "this line declares `y` with `=`"},
      {"x = { state n = 0 }", "write `state n := <expr>`"},
      {"x = tap { p.a.b <- 1 }", "`p.a.b` names a component of one"},
      {R"(x = f"{}")", R"(write `f"x = {x}"`, and `{{` for a brace)"},
      {R"(x = f"{y :.3}")", "a hole closes with `}`"},
  });
}

// A call or a site that fails further in opened rightly, so the message names what went wrong
// there, and not the refusal of a `(` after a value or of a one-coordinate site.
TEST(Diagnostics, AMistakeInsideACallOrASiteOutranksItsOpening) {
  expect_diagnostics({
      {"y = sin(x +)", "found `)`"},
      {"y = max(1, 2 3)", "found `3`"},
      {"y = (a, b c)", "found `c`"},
      {"y = (1, 2, 3 4)", "found `4`"},
      {"y = (3, )", "a comma inside parens builds a site"},
      {"y = f(x)(y)", "only named functions can be called"},
  });
}

TEST(Diagnostics, PointAtTheBracketAtFault) {
  expect_diagnostics({
      {"f(x) = {\n  x\ny = 2\n", "this body is still open at line 3, where `y` is bound"},
      {"a = 1\nb = (1 +\n 2\n",
       "a `(` must close with `)`; this one is still open where the parse stopped, on line 3", "",
       2},
      {"a = 1\n)",
       "unexpected `)`, which closes nothing — the parser stood at the document's top level", "",
       2},
      {"a = (1 +\n 2]",
       "unexpected `]`, which closes nothing — the parser stood inside the `(` opened on line 1",
       "", 2},
      {"a = \"(\\\"(\" # [ \"\nb = \"\"\"{\"\n\"\"\"\nc = 1 1", "unexpected `1` after the item", "",
       4},
  });
  EXPECT_TRUE(parse_document("x = [1,\n").diags.at(0).at_end);
}

// The scan for brackets passes over the text of literals, and reads the holes of a tagged one as
// code; what it cannot pass is one fault.
TEST(Diagnostics, LiteralsHideTheirBracketsAndAnUnclosedOneIsOneFault) {
  expect_diagnostics({
      {"x = f\"{name <> \"(\"}\"\ny = 1\nz = 2 2", "unexpected `2` after the item", "", 3},
      {"x = f\"{[1, f\"{\"}\"}\"]}\" 1", "unexpected `1` after the item"},
      {"x = f\"a}b\"", "a `}` in a tagged literal's text closes nothing: write `}}`"},
      {"a = 1\nx = \"\"\"abc\ny = 2 3\n(\n",
       "a `\"\"\"` must close with `\"\"\"`; this one is still open at the end of the document", "",
       2},
      {"x = f\"\"\"{a}\n  z = [\n",
       "a `f\"\"\"` must close with `\"\"\"`; this one is still open at the end", "", 1},
      {"x = (1\n\n", "this one is still open where the parse stopped, on line 1", "", 1},
  });
  // Recovery steps over a literal whole, so the next line is read afresh.
  EXPECT_EQ(parse_document("x = 1 1 \"(\"\ny = 2 2").diags.size(), 2U);
}

TEST(Diagnostics, EscapesThatWriteNoCharacter) {
  expect_diagnostics({
      {R"(x = "a\u{d800}")", "`\\u{d800}` names no character: `\\u{d800}` to `\\u{dfff}` are",
       R"("a\u{d800}")"},
      {R"(x = "\u{110000}")", "`\\u{110000}` names no character: code points end at",
       R"("\u{110000}")"},
      {R"(x = "\u{}")", "`\\u{}` is no escape: `\\u{…}` holds a character's code point in one",
       R"("\u{}")"},
      {R"(x = "\u{1234567}")", "`\\u{1234567}` is no escape", R"("\u{1234567}")"},
      {R"(x = "\u{4g}")", "`\\u{4g}` is no escape", R"("\u{4g}")"},
      {R"(x = "\u{41")", "`\\u{41` has no closing `}`", R"("\u{41")"},
      {R"(x = f"{1}\u{41")", "`\\u{41` has no closing `}`", R"(\u{41)"},
      {R"(x = f"\u{dfff}")", "`\\u{dfff}` names no character", R"(\u{dfff})"},
  });
  for (std::string_view sound : {R"(x = "\u{41}\\u{d800}")", R"(x = f"\u{1b}{x}")"}) {
    EXPECT_THAT(parse_document(sound).diags, testing::IsEmpty()) << sound;
  }
}

TEST(Diagnostics, AByteOrderMarkOpensATextAndNothingInvisibleGoesUnnamed) {
  EXPECT_THAT(parse_document("\xEF\xBB\xBFx = 1\n").diags, testing::IsEmpty());
  expect_diagnostics({
      {"a = 1\n\xEF\xBB\xBF"
       "b = 2",
       "found `\\u{feff}b`", "", 2},
      {"a = 1 +\xC2\xA0"
       "2",
       "`\\u{a0}2`"},
      {"a = [1,\x01]", "`\\u{1}`"},
  });
}

TEST(Diagnostics, ExpectationsAreWords) {
  const std::string deep = "x = " + base::repeat("(", 2'000) + "1" + base::repeat(")", 2'000);
  expect_diagnostics({
      {deep, "this text nests too deeply for the parser: 1248 brackets are open where it stopped"},
      {"x = \"abc\ny = 2", "expected the rest of the text or a closing `\"`, found `\\ny`"},
      {"x = 1 +", "a number"},
      {"x = f\"a", "expected the rest of the text, `{` or a closing `\"`, found `end of input`"},
  });
}

TEST(Diagnostics, DocStringsThatAttachToNothing) {
  expect_diagnostics({
      {"a = 1\n\"\"\"x\"\"\"\n\"\"\"y\"\"\"\nb = 2", "followed by another doc string", "", 2},
      {"a = 1\n\"\"\"x\"\"\"\nuse std::*", "precedes a `use` line", "", 2},
      {"a = 1\n\"\"\"x\"\"\"\n", "is the last statement", "", 2},
  });
}

TEST(Diagnostics, RefusedItems) {
  expect_diagnostics({
      {"use std::* as s", "both an import list and `as`", "use std::* as s"},
      {"use m::* with (k: 1)", "both `::` and `with`", "use m::* with (k: 1)"},
      {"use m with (k: 1, k: 2)", "`k` is bound twice", "k: 2"},
      {"module m(h((i, j): S): R) {}", "`h` states a pattern in a slot", "(i, j): S"},
      {"module m(h(a: R = 1): R) {}", "a hole's parameters declare no default", "a: R = 1"},
      {"module m(h(a): R) {}", "`h` leaves `a` unstated — write `h(a: Real): Real`", "a"},
      {"module m(h(): R = 1) {}", "a function-shaped hole states no default", "h(): R = 1"},
      {"module m(h: R, h: S) {}", "`h` is declared twice in `m`'s head", "h: S"},
      {"every 1 { }", "an update block must write at least one port"},
      {"f(x) : { (k): 1 } = x",
       "`f`: a function's configuration declares its keys by name, `: { k: default }`",
       "{ (k): 1 }"},
      {"f((a: R)(b): S) = b", "`f`: a parameter states its fiber once; `(a: b)`", "(a: R)(b): S"},
      {"f(\n(i, j) = s) = i", "`(i, j)` destructures the slot"},
      {"f(a = 1, b) = a", "`b` has no default"},
      {"f(a: R|(b: R)) = a", "`f`: `a`: an annotation's alternative", "R|(b: R)"},
      {"x: V<2>|Int = 1", "this annotation is `V<2>|Int`", "V<2>|Int"},
      {"x: V<3.5> = 1", "expected a type or a width in `V<…>`, found `3.5`", "3.5"},
      {"x: () = 1", "a fiber: a fiber must declare at least one component", "()"},
      {"fiber F = ()", "write `fiber F = (a: Real, b: Real)`", "fiber F = ()"},
      {"fiber F = (a: R, a: S)", "`F`: component `a` is declared twice", "a: S"},
      {"fiber F = (A: R | A: S)", "`F`: variant `A` is declared twice", "A: S"},
  });
}

TEST(Diagnostics, RefusedExpressions) {
  expect_diagnostics({
      {"x = -9_223372036854775808", "bad number `9223372036854775808`", "9_223372036854775808"},
      {"x = a < b == c", "`a < b == c` is two comparisons", "a < b == c"},
      {"x = 0..1..2", "exactly two endpoints", "0..1..2"},
      {"x = (a: 1, b: 2, a: 3)", "component `a` appears twice", "a: 3"},
      {"x = (a: 2, (0, 1): 1)", "key `a` names a component", "a: 2"},
      {"x = 1_0.5 of v", "this key states `10.5`", "1_0.5"},
      {"x = a[1:n]", "slice ranges use `..`, not `:` — write `[1..n]`", ":"},
      {"x = a[0, i + 1:n]", "write `[i + 1..n]`", ":"},
      {"x = a[2..=]", "the box's end with `a..`", "2..="},
      {"x = a[..=]", "the box's end with `..`", "..="},
      {"x = S(A: 1, A: 2)", "`A` is named twice", "A: 2"},
      {"x = (A: R | B: R)(1)", "write `(A: R | B: R)(A: …)`", "(A: R | B: R)"},
      {"x = (a: R)(1, 2)", "`(a: R)` states 1 component and this call gives 2", "(a: R)(1, 2)"},
      {"x = (a: R)(::1)", "this call writes `::` before an argument", "::"},
      {R"(x = f"{y:.sci}")", "`.sci` states no digit count", ":.sci"},
      {R"(x = f"{y:.99999999999}")", "states no digit count", ":.99999999999"},
      {R"(x = f"{y:.3x}")", "`x` is no notation", ":.3x"},
      {"x = match s { else 0, else 1 }", "states one `else` arm", "else 1"},
      {"x = match s { else 0, A(v) then v }", "`else` arm stands last", "A(v) then v"},
  });
}

TEST(Diagnostics, RefusedBraces) {
  expect_diagnostics({
      {"x = { a := 1 }", "this body returns 0", "{ a := 1 }"},
      {"x =\n for i in s {\n 1, 2 }",
       "an array comprehension's body must return a single expression (the site's value); this "
       "array comprehension returns 2",
       "", 2},
      {"x = each i in s { }",
       "a list comprehension's body must return a single expression (the item's value)"},
      {"x = reduce s := 0 { }", "this reduce returns 0"},
      {"x = for i in s {\n in s { 1, 2 } }", "this clause returns 2", "", 2},
      {"x = { in s 1 }", "a brace that is not a comprehension's body", "in s 1"},
      {"x = each i in s { in s 1 }", "write `for` in place of `each`", "{ in s 1 }"},
      {"x = for i in s { in s 1, a := 2 }", "must hold clauses alone", "a := 2"},
      {"x = tap { a := 1 }", "a tap writes at least one port", "tap { a := 1 }"},
      {"every 1 { state n := 0 }", "declare `state n = …`", "state n := 0"},
      {"every 1 { p <- 1, 2 }", "this item is neither", "2"},
      {"every 1 { (a, p) := s, p <- 1 }", "`p` is a local here", "{ (a, p) := s, p <- 1 }"},
      {"x = {\n y <- {\n z <- 1..2..3 } }", "exactly two endpoints", "z <- 1..2..3", 3},
      {"x = { a: 1, (\n\"a\"): 2 }", "`a` appears twice in one Map", "(\n\"a\"): 2"},
      {"x = { a:0, b:0, c:0, d:0, e:0, f:0, g:0, h:0, i:0, i:1 }", "`i` appears twice", "i:1"},
      {"x = { each k in s { k: 1 } }", "`k` here would name every entry alike", "k: 1"},
      {"x = { each k in s { } }", "this walk's body holds 0", "each k in s { }"},
      {"x = { each k in s { each j in s {} } }", "body holds a walk", "each j in s {}"},
  });
}

TEST(Diagnostics, RefusedPatterns) {
  expect_diagnostics({
      {"(a: x, a: y) = u", "reads each component once; `a`", "a: y"},
      {"{ k, k: y } = m", "reads each key once; `k`", "k: y"},
      {"x = match s { B(X: a, X: b) then a }", "reads each component once; `X`", "X: b"},
      {"x = for [a] in s { a }", "`for a in A`", "[a]"},
      {"x = for (D: R)(d) in s { d }", "this pattern stands elsewhere", "(D: R)(d)"},
      {"f((A: R | B: R)(a)) = a", "`(A: R | B: R)` heads a pattern here", "(A: R | B: R)"},
      {"f((a: R, b: R)(c)) = c", "2 components and this pattern states 1", "(a: R, b: R)(c)"},
      {"x = { (a: R)(b): S := u, b }", "`(a: R)` at the pattern's head and `S` after",
       "(a: R)(b): S := u"},
      {"x = { V(b): S := u, b }", "`V(b)` is neither", "V(b): S := u"},
  });
}

}  // namespace
}  // namespace sorvel::parser
