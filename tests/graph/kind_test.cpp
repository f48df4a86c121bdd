#include <gmock/gmock.h>

#include "tests/graph/builder.h"
#include "tests/support/elaboration.h"

namespace sorvel::graph::kind {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Rows = std::initializer_list<std::pair<std::string_view, std::string_view>>;

/// Line 1 of every test's own text is line 11.
const std::string preamble = R"(port n = 2
port c = true
port gap: Real|None = none
u = for i in 0..4 { 1.0 * i }
g = for (i, j) in [2, 3] { i + j }
fiber Body = (mass: Real, vel: Vector<Real, 2>)
fiber Patch = (Disc: Real | Box: Vector<Real, 2>)
fiber Instant = affine Real
b = Body(2, vec(1.0, 0.0))
m = { a: 1, k: "text" }
)";

void expect_kinds(Rows cases) {
  for (auto [expression, kind] : cases) {
    Document document(base::format("{}x = {}", preamble, expression));
    EXPECT_THAT(document.messages, IsEmpty()) << expression;
    EXPECT_EQ(document.kind_of("x"), kind) << expression;
  }
}

TEST(Kinds, OfOperators) {
  expect_kinds({
      {"n / 3", "Rational"},
      {"n / 3 + complex(0.0, 1.0)", "Complex"},
      {"g * 0.5", "Array<Real, 2>"},
      {"g + u", "?"},
      {"not (u > 1) or c", "Array<Bool, 1>"},
      {"gap == none", "Bool"},
      {"site(n, 1) - site(0, 0)", "Extent<2>"},
      {"n * extent(1, 2) + site(0, 0)", "Site<2>"},
      {"0.5 * extent(1, 2)", "?"},
      {"Instant(3.0) + 1", "Instant"},
      {"Instant(3.0) - Instant(1.0)", "Real"},
      {"mat(vec(1, 2, 3), vec(4, 5, 6)) @ vec(1, 1, 1)", "Vector<Real, 2>"},
      {"b / 2 + b", "Body"},
      {"b * b", "?"},
      {"Patch(Disc: 1.0) * 2", "Patch"},
      {"b but (mass: u)", "Array<Body, 1>"},
      {"[1, 2] <> [3.5]", "List<Real>"},
      {"(m <> { a: 0.5 })[\"a\"]", "Real"},
      {"(m <> { z: 0.5 })[\"k\"]", "Str"},
  });
}

TEST(Kinds, OfBranchesAndSubscripts) {
  expect_kinds({
      {"if c then 1 else none", "Int|None"},
      {"if c then 1 else refuse(\"no\")", "Int"},
      {"if c then [1, 2] else [0.5]", "List<Real>"},
      {"(if c then m else { k: \"s\", a: 2.5 })[\"a\"]", "Real"},
      {"if c then true else 1.0", "?"},
      {"if c then u else 1.0", "?"},
      {"if gap == none then 0 else gap", "Real"},
      {"g[1, n]", "Int"},
      {"g[0..1, rel(-1)]", "Array<Int, 1>"},
      {"g[site(n, n)]", "Int"},
      {"g[0]", "?"},
      {"u[u > 1.0]", "Array<Real, 1>"},
      {"[\"a\", 1][0]", "Str"},
      {"[1, 0.5][n]", "Real"},
      {"b[2]", "Real"},
      {"vel of b", "Vector<Real, 2>"},
  });
}

TEST(Kinds, OfCalls) {
  expect_kinds({
      {"min(g)", "Int"},
      {"min(g, 0.5)", "Array<Real, 2>"},
      {"mean(g)", "Real"},
      {"abs(dft(u))", "Array<Real, 1>"},
      {"sin(complex(0.0, 1.0))", "Complex"},
      {"exp(dft(u))", "Array<Complex, 1>"},
      {"log10(complex(0.0, 1.0))", "?"},
      {"append([1], \"a\")[1]", "Str"},
      {"fmt(u)", "List<Str>"},
      {"upper(space(g))", "Site<2>"},
      {"shape(g)", "Extent<2>"},
      {"(x: 1, y: u)", "Array<(x: Int, y: Real), 1>"},
      {"(rows: 4)", "(rows: Int)"},
      {"rot(0.5)", "SO2"},
      {"if c then rot([0.0, 0.0, n]) else rot(vec(1, 0, 0))", "SO3"},
      {"extent(n)", "Extent<1>"},
      {"extent(g)", "?"},
      {"line([1.0, 2.0])", "element2d"},
      {"points(vec(u, u, u))", "element3d"},
      {"labels(u)", "element1d"},
      {"marks(u)", "element1d"},
      {"span([0.0, 1.0])", "element1d"},
      {"if c then line(u) else text(n)", "view"},
      {"tap { n <- 1 }", "control"},
  });
}

TEST(Kinds, OfBinders) {
  expect_kinds({
      {"for s in [3, 4] { s }", "Array<Site<2>, 2>"},
      {"for s in space(u) { s }", "Array<Site<1>, 1>"},
      {"for v in g { v / 2 }", "Array<Rational, 2>"},
      {"each v in [3, 4] { v }", "List<Int>"},
      {"for [p, q] in [u, u > 1.0] { q }", "Array<Bool, 1>"},
      {"each [p, q] in [[\"p\"], [1]] { p <> \"-\" }", "List<Str>"},
      {"each (k, v) in m { k <> \"!\" }", "List<an unknown kind>"},
      {"each (i) in space(u) { i }", "List<Int>"},
      {"fold s := 0.0 for v in u { s + v }", "Array<Real, 1>"},
      {"reduce s := \"\" for i in 0..3 { s <> \"a\" }", "Str"},
  });
}

TEST(Kinds, OfAGenericStatedWithoutItsWidth) {
  Document document(R"(s: Site = site(1, 2) + extent(0, 1)
port p: Site = site(1, 2)
x = if true then p else site(0, 0)
)");
  EXPECT_THAT(document.messages, IsEmpty());
  EXPECT_EQ(document.kind_of("s"), "Site<2>");
  EXPECT_EQ(document.kind_of("p"), "?");
}

TEST(Kinds, WhatCannotFitIsRefusedOnItsLine) {
  const Rows cases = {
      {"\"a\" + \"b\"", "this `+` adds two strings"},
      {"\"a\" + n", "this `+` adds `Str` and `Int`"},
      {"1 <> 2", "and these are arrays"},
      {"\"a\" <> u", "this join gives Str and Array<Real, 1>"},
      {"if c then b else u", "this `if` returns Body on one branch and Real on the other"},
      {"m[\"z\"]", "no key `z` — this Map holds `a`, `k`"},
      {"m[str(n)]", "this Map holds Int and Str"},
      {"[\"a\", 1][n]", "this List holds Str and Int"},
      {"each s in [\"a\"] { s + 1 }", "this `+` adds `Str` and `Int`"},
  };
  for (auto [expression, message] : cases) {
    Document document(base::format("{}x = {}", preamble, expression));
    EXPECT_THAT(document.messages,
                ElementsAre(AllOf(testing::StartsWith("11: "), HasSubstr(message))));
  }
}

/// Joins that share their earlier Map: what one adds or replaces is never seen by another, in
/// whatever order they are kinded.
const std::string joins = R"(shorter = m <> { p: 1 }
longer = shorter <> { q: 0.5 }
beside = shorter <> { r: "text" }
elsewise = shorter <> { q: "text" }
replaced = longer <> { a: 0.5 }
same = longer <> { a: 2 }
twice = longer <> longer
)";

TEST(Kinds, OfMapsJoinedFromOneAnother) {
  const Rows cases = {
      {"longer[\"q\"]", "Real"},   {"beside[\"r\"]", "Str"},   {"elsewise[\"q\"]", "Str"},
      {"replaced[\"a\"]", "Real"}, {"same[\"a\"]", "Int"},     {"twice[\"q\"]", "Real"},
      {"longer[\"a\"]", "Int"},    {"replaced[\"p\"]", "Int"},
  };
  for (auto [expression, kind] : cases) {
    Document document(base::format("{}{}x = {}", preamble, joins, expression));
    EXPECT_THAT(document.messages, IsEmpty()) << expression;
    EXPECT_EQ(document.kind_of("x"), kind) << expression;
  }
  const Rows refused = {
      {"shorter[\"q\"]", "no key `q` — this Map holds `a`, `k`, `p`"},
      {"beside[\"q\"]", "no key `q` — this Map holds `a`, `k`, `p`, `r`"},
      {"same[\"z\"]", "no key `z` — this Map holds `a`, `k`, `p`, `q`"},
      {"twice[\"z\"]", "no key `z` — this Map holds `a`, `k`, `p`, `q`"},
  };
  for (auto [expression, message] : refused) {
    Document document(base::format("{}{}x = {}", preamble, joins, expression));
    EXPECT_THAT(document.messages, ElementsAre(HasSubstr(message))) << expression;
  }
}

// Each link adds a key to the kind of the one before, and a chain takes time in its length.
TEST(Kinds, OfAChainOfAHundredThousandMapJoins) {
  std::string text = "m = {a0: 0.0}";
  for (int i = 1; i < 100'000; ++i) base::append(text, " <> {{a{0}: {0}}}", i);
  Document document(text + "\nlast = m[\"a99999\"]\nfirst = m[\"a0\"]\n");
  EXPECT_THAT(document.messages, IsEmpty());
  EXPECT_EQ(document.kind_of("m"), "Map");
  EXPECT_EQ(document.kind_of("last"), "Int");
  EXPECT_EQ(document.kind_of("first"), "Real");
}

TEST(Kinds, AnUnguardedAbsenceIsNotedOnce) {
  Document document(preamble + "x = gap + gap");
  EXPECT_THAT(document.messages, IsEmpty());
  EXPECT_EQ(document.kind_of("x"), "Real");
  ASSERT_EQ(document.elaborated.reports.size(), 1);
  EXPECT_THAT(document.elaborated.reports[0].message,
              testing::EndsWith("reads it as Real|None rather than as Real"));
}

TEST(Ports, SettleAtWhatIsWrittenToThem) {
  Document document(R"(state a = 0
state follower = 0
state mixed = 0
every none { follower <- a, a <- a + 0.5, mixed <- "text" }
)");
  EXPECT_THAT(document.messages, IsEmpty());
  EXPECT_EQ(document.kind_of("a"), "Real");
  EXPECT_EQ(document.kind_of("follower"), "Real");
  EXPECT_EQ(document.kind_of("mixed"), "?");
  EXPECT_THAT(document.elaborated.reports, IsEmpty());
}

TEST(Ports, ThatNeverSettleAreNoted) {
  Document document("state a = none\nevery none { a <- [a] }");
  ASSERT_EQ(document.elaborated.reports.size(), 1);
  EXPECT_THAT(document.elaborated.reports[0].message, HasSubstr("did not settle in 5 rounds"));
}

TEST(Ports, RefuseAWriteWiderThanTheyState) {
  EXPECT_THAT(Document("state a: Int = 0\nevery none { a <- a + 0.5 }").messages,
              ElementsAre(HasSubstr("`a` states `Int` and this write is a `Real`")));
  EXPECT_THAT(Document("state a: Array<Real, 1> = [1.0]\nevery none { a <- sum(a) }").messages,
              ElementsAre(HasSubstr("which is rank 1, and this write stands at rank 0")));
  EXPECT_THAT(Document("state a: Real = 0\nevery none { a <- floor(a) }").messages, IsEmpty());
}

TEST(Frames, OneBodyHasAKindUnderEachBinder) {
  Builder g;
  NodeId body = g.add(g.element(0), g.element(0));
  NodeId over_ints = g.comprehension(0, g.range(0, 3), body);
  NodeId over_reals = g.comprehension(0, g.port("field"), body);
  KindTable seeds;
  seeds.set(g.port("field"), Kind::of(value::Elem::real(), 2));
  Tables tables = analyze_at(g, {}, std::vector{over_ints, over_reals}, seeds);
  EXPECT_EQ(tables.kinds.find(body), nullptr);
  auto open = g.open_slots(body);
  EXPECT_EQ(tables.framed.kind(body, open, {{{0, over_ints}}})->to_string(), "Int");
  EXPECT_EQ(tables.framed.kind(body, open, {{{0, over_reals}}})->to_string(), "Real");
}

TEST(Frames, AnInnerBinderFollowsTheOuterOneThatFeedsIt) {
  Document document(R"(doubled(rows) = each row in rows { each v in row { v * 2 } }
ints = doubled([[1]])
reals = doubled([[0.5]])
)");
  EXPECT_EQ(document.kind_of("ints"), "List<List<Int>>");
  EXPECT_EQ(document.kind_of("reals"), "List<List<Real>>");
}

TEST(Lattice, KindsNestedWithoutEndBecomeUnknown) {
  Kind nested = {Case::Str{}};
  for (int level = 0; level < 100'000; ++level) nested = Kind::list({nested, nested});
  EXPECT_EQ(meet(nested, nested), nested);
  EXPECT_LT(nested.to_string().size(), 10'000);
}

}  // namespace
}  // namespace sorvel::graph::kind
