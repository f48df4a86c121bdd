#include "tests/elaborate/cases.h"

namespace sorvel::graph {
namespace {

TEST(Expressions, Literals) {
  expect_shown("port m: Map<_, _> = {}\nport p = 1.0\ngrid = for s in [3, 3] { p }",
               {
                   {"(y: 2, x: p)", "((y, x) 2 p)"},
                   {"{ a: 1, (\"b\"): 2 }", "({…} (list (list 'a' 1)) (list (list 'b' 2)))"},
                   {"grid but ((1, 0): 2.0)", "(site-but (for (list 3 3) p) 1 0 2.0)"},
                   {"m[\"a\"][1..3, ..]", "((rows) m 'a' 1 3)"},
                   {"m[\"a\"][1..=3]", "(at (at m 'a') (.. 1 3))"},
                   {"m[\"a\"][1..3, 0]", "(at (at m 'a') (.. 1 3) 0)"},
                   {"(rows: 3, cols: 2) but (rows: 4)", "(but ((rows, cols) 3 2) ((rows) 4))"},
               });
}

TEST(Expressions, TemplatesAreJoinsOfStr) {
  expect_same_nodes(
      "port p = 1.0",
      {
          {R"(f"")", R"("")"},
          {R"(f"{p}{p}")", "str(p) <> str(p)"},
          {R"(f"a{p:.3sci}b")", R"("a" <> (str(p) : { digits: 3, notation: "sci" }) <> "b")"},
      });
}

TEST(Expressions, AbsenceFlowsThroughGuards) {
  expect_shown(
      "port a: Real|None = none\nport b = none\nport t = true\nport m: Map<_, _>|None = none",
      {
          {"a or 1.0", "(if (== a none) 1.0 (present a))"},
          {"t or false", "(or t false)"},
          {"atan2(a?, b?)",
           "(if (== a none) none (if (== b none) none (atan2 (present a) (present b))))"},
          {"m?[\"k\"][0..2]", "(at (if (== m none) none (at (present m) 'k')) (.. 0 2))"},
          {"{ (x: x) := b?, x }", "(if (== b none) none (x-of (present b)))"},
          {"if t == none then 0 else t", "(if (== t none) 0 t)"},
          // The target of a write is no read, and must stay a port.
          {"if a == none then none else tap { a <- a + 1.0 }",
           "(if (== a none) none (tap a (+ (present a) 1.0)))"},
      });
}

TEST(Expressions, Refusals) {
  expect_one_fault(
      "port p = 1.0",
      {
          {"x = p?", "`?` marks a call argument"},
          {"x = each v in [p?] { v }", "`?` marks a call argument"},
          {"x = ((0, 1): 2)", "an override keyed by sites states a write"},
          {"x = 1 : { a: 1 }", "a configuration zone or a payload follows a call head"},
          {"x = [\n  1\n  nope\n]", "4: undefined symbol `nope`"},
      });
}

constexpr std::string_view functions = R"(port p = 1.0
k = 7
lerp(a, b, t = k, rest = 1 - t) = a * rest + b * t
pick(a) = 1
pick(a, b, c = 0) = 3
pick(a, b, c = 0, d = 0) = 4
scaled(x) : { by: 2, plus: by + 1 } = x * by + plus
rows(a, items = []) = items
again(x = again(1)) = x
counter() = { state n := 0, n })";

TEST(Functions, CallsExpandInPlace) {
  expect_same_nodes(functions,
                    {
                        {"lerp(p, 2)", "p * (1 - 7) + 2 * 7"},
                        {"lerp(lerp(p, 1, 2), 3, 4)", "(p * (1 - 2) + 1 * 2) * (1 - 4) + 3 * 4"},
                        {"[pick(0), pick(0, 0), pick(0, 0, 0, 0)]", "[1, 3, 4]"},
                        {"scaled(p) : { by: 5 } : { by: 6 }", "p * 6 + (6 + 1)"},
                        {"scaled(p) : (if p > 0 then { by: 5 } else {})",
                         "scaled(p) : { by: if p > 0 then 5 else 2 }"},
                        {"rows(0) { y := p + 1, y, 2 }", "[p + 1, 2]"},
                        {"again()", "1"},
                    });
  expect_shown(functions, {{"[counter(), counter()]", "(list (state0 0) (state1 0))"}});
}

TEST(Functions, Refusals) {
  expect_one_fault(
      functions,
      {
          {"f(x) = g(x)\ng(x) = f(x)\ny = f(1)",
           "12: recursion in `f` — expressions cannot recurse"},
          {"f(x = f()) = x\ny = f()", "recursion in `f`"},
          {"f(x) : { by: f(1) } = x * by\ny = f(1)", "recursion in `f`"},
          {"y = scaled(1, 2)", "`scaled` takes 1 argument — this call fills 2"},
          {"y = pick()", "`pick` takes 1 or 3 or 4 arguments — this call fills 0"},
          {"y = lerp(1)", "`lerp`: `b` is required"},
          {"y = scaled(1) { 2 }", "`scaled`: a payload must fill a trailing List parameter"},
          {"y = rows(1, [2]) { 3 }", "`rows`: `items` is given twice"},
          {"y = scaled(1) : { c: 1 }",
           "`scaled` has no keyword parameter `c` — it declares `by` and `plus`"},
          {"y = pick(1) : { c: 1 }", "it declares none"},
          {"f(lerp) = lerp(1, 2)\ny = f(1)", "`lerp` is a parameter, not a function"},
          {"y = k(1)",
           "11: `k` is not a function and cannot be called — line 2 binds `k` to a value"},
          {"y = sin(1, 2)", "`sin` takes 1 argument — this call fills 2"},
          {"y = sin(-\"s\")", "`sin`: expected a numeric argument for `x`, got a Str"},
          {"y = sin(1) : { a: 1 }", "`sin`: a builtin's arguments are positional"},
      });
}

TEST(Locals, StandInAnyOrder) {
  expect_same_nodes("port p = 1.0",
                    {
                        {"{ b := a + 1, a := p * 2, a + b }", "p * 2 + (p * 2 + 1)"},
                        // A header's binder hides the local of its name, so `a` does not read `b`.
                        {"{ b := a, a := each b in [p] { b }, b }", "each i in [p] { i }"},
                    });
}

TEST(Locals, Refusals) {
  expect_one_fault(
      "port p = 1.0\nmoving() = p",
      {
          {"x = { p := 1, 2 }", "this local names `p`, which this document binds on line 1"},
          {"x = for i in 0..2 { i := 1, i }",
           "this local names `i`, which a header above it binds"},
          {"x = {\n  a := 1\n  a := 2\n  a\n}",
           "5: a body's locals must each name something different; `a` is declared here and on "
           "line 4"},
          {"x = { a := 1, state s := a, s }",
           "the `state` local `s` reads `a` — write the value itself, or write `s := …` as a plain "
           "local, which follows `a` as it moves"},
          {"x = { state s := moving(), s }", "the `state` local `s` reads the port `p`"},
      });
  EXPECT_THAT(Document("x = { a := b, b := a, b }").messages,
              testing::ElementsAre("1: local `a` depends on itself", "1: undefined symbol `a`"));
}

TEST(Binders, TakeTheSlotOfTheirDepth) {
  expect_shown("port ss = [(0, 1)]",
               {
                   {"for (i, j) in [2, 3] { sum(for k in 0..i { k * j }) }",
                    "(for (list 2 3) (sum (for (.. 0 axis0@0) (* binder0@1 axis1@0))))"},
                   // A top-level binding is one node, wherever it is first read.
                   {"for k in 0..2 { later[k] }\nlater = for i in 0..2 { i }",
                    "(for (.. 0 2) (at (for (.. 0 2) binder0@0) binder0@0))"},
                   {"each [a, site(c, _)] in [ss, ss] { [a, c] }",
                    "(each (list ss ss) (list binder0@0 (0-of binder1@0)))"},
                   {"reduce s := 0 for x in 0..3 while s < 9 { s + x }",
                    "(reduce 0 (+ acc@0 element@0) 100000 (.. 0 3) (< acc@0 9))"},
                   {"fold s := 0 while s < 9 : { max_iter: 1 } : { max_iter: 5 } { s }",
                    "(fold 0 acc@0 5 (< acc@0 9))"},
               });
}

TEST(Binders, Refusals) {
  expect_one_fault("", {
                           {"x = for (i, i) in [2, 2] { i }",
                            "a comprehension's binders must be distinct names; `i` appears twice"},
                           {"x = fold u := 0 for u in 0..2 { u }",
                            "a fold's two binders must be distinct names; `u` is both of them"},
                           {"x = reduce u := 0 while u < 1 : { cap: 1 } { u }",
                            "`reduce` has no keyword parameter `cap` — it declares `max_iter`"},
                           {"x = reduce u := u for i in 0..2 { u }", "undefined symbol `u`"},
                       });
}

TEST(Clauses, ConstantBoxesMustTileTheHeader) {
  expect_one_fault(
      "", {
              {"x = for i in 0..4 {\n  in 0..1 { 0 }\n  in 1..3 { 1 }\n}",
               "2: the clause boxes must cover the header's box (every site is painted once); "
               "these clauses hold 3 sites against the header's 4 sites — the boxes are disjoint, "
               "so 1 site unpainted"},
              {"x = for i in 0..4 {\n  in 0..2 { 0 }\n  in 1..4 { 1 }\n}",
               "3: the clause boxes must be disjoint (a site is painted by one clause); this "
               "clause states 1..4, the clause on line 2 states 0..2, and both hold 1..2"},
              {"x = for i in 0..4 { in 0..5 { 0 } }",
               "this clause states 0..5 under the header's 0..4"},
              {"x = for i in 0..4 { in [2, 2] { 0 } }",
               "the rank-2 box [0..2, 0..2] under a rank-1 header"},
          });
  for (const char* text :
       {"port n = 4\nx = for i in 0..n { in 0..1 { 0 }, in 1..3 { 1 } }",
        "x = for i in 0..1 { in 0..1 { 0 }, in 2..2 { 1 } }",
        "n = 9000000000000000000\nx = for s in [n, n, n] { in [1, 1, 1] { 0 } }"}) {
    EXPECT_THAT(Document(text).messages, testing::IsEmpty()) << text;
  }
}

}  // namespace
}  // namespace sorvel::graph
