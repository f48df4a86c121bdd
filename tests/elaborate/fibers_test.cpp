#include "tests/elaborate/cases.h"

namespace sorvel::graph {
namespace {

using testing::IsEmpty;

constexpr std::string_view fibers = R"(fiber Body = (mass: Real, vel: Vector<Real, 2>)
fiber Patch = (Disc: Real | Box: Vector<Real, 2> | Dot: Int)
fiber Flip = (Box: Real | Disc: Real)
port s: Patch = Patch(Disc: 1.0)
port b: Body = Body(1.0, vec(0.0, 0.0))
port p = 1.0)";

TEST(Fibers, FaultyDeclarations) {
  expect_one_fault(
      "",
      {
          {"fiber A = (b: B)\nfiber B = (x: Real)",
           "1: `A`: component `b`: a component's fiber must be declared above the fiber that reads "
           "it; `B` is declared below this fiber"},
          {"fiber A = (s: Space<9>)",
           "`Space<9>`: component `start`: `Site<9>`: `Extent` takes a width from 1 to 8"},
          {"fiber A = (s: Space)", "write `Space<2>`; it admits the widths 1, 2, 3, 4, 5, 6, 7, 8"},
          {"fiber A = (r: Ray)", "it admits any width from 1"},
          {"fiber Pos = affine Extent<2>\nfiber A = (a: Pos, b: Pos<3>)",
           "`Pos<3>`: `Pos` admits the widths 2"},
          {"fiber A = (X: Real | Y: Vector<Int, 3>)",
           "variant `Y`: `Vector<Int, 3>`: a vector's components are Real-, Complex- or "
           "Rational-leafed"},
          {"fiber A = (a: Real<2>)", "`Real` takes 0 arguments in `<…>`"},
          {"fiber A = (a: Mat<Real, 2>)", "`Mat` is not a fiber type"},
          {"fiber A = (a: Array<Real, 1>)", "a fiber is what one site holds"},
          {"fiber A = affine Complex", "`Complex` is no module"},
          {"fiber Camera = (a: Real)", "`Camera` is declared twice with different components"},
          {"fiber A = (a: Mat<4000000000, 4000000000>)", "one site of this fiber"},
          // Its constructor says nothing more.
          {"fiber A = (a: Nope)\nx = A(1)", "1: `A`: component `a`: `Nope` is not a fiber type"},
      });
}

TEST(Fibers, AGenericResolvesAtAnyWidthThatItsPartsTake) {
  Document doc("f(r: Ray<12>) = r\n");
  ASSERT_THAT(doc.messages, IsEmpty());
  ASSERT_TRUE(doc.graph.generic_at("Ray", 12));
  EXPECT_EQ(doc.graph.generic_at("Ray", 12)->dim(), 24);
}

TEST(Fibers, FaultyAnnotationsAreReportedWithoutACall) {
  expect_one_fault(
      "", {
              {"f(x: List) = x", "`f`: `x`: `List` takes an item type in `<…>` — write `List<_>`"},
              {"f(x: List<Map<Str>>) = x",
               "takes a key type and a value type in `<…>` — write `Map<_, _>`"},
              {"f(x: Vector) = x", "`Vector` takes its slots in `<…>` — write `Vector<_, _>`"},
              {"f(x: Vector<_, 3>) = x", "`Vector<_, 3>` names no type"},
              {"f(x: Site<_>) = x", "`Site` states one width in `<…>` — write `Site<2>`"},
              {"f(x: Array<Real, 9>) = x", "`Array` takes a rank from 1 to 8"},
              {"f(x: Array<Str, 2>) = x", "`Str` is not a fiber type"},
              {"f(x: Interval<2>) = x", "`Interval` takes 0 arguments"},
          });
}

TEST(Holds, SettleWhatTheTextShows) {
  expect_shown(
      std::string(fibers) +
          "\nport q: Real = 1.0\nreal(x: Real) = x\nmaybe(x: Real|None) = x\npatch(x: Patch) = x"
          "\nink(x: Color) = x",
      {
          {"x\nx: Real = 1", "1.0"},
          {"real(p + p)", "(hold (+ p p))"},
          // A port that states the same fiber holds what reaches it already; an unstated one
          // takes the kinds that its updates write.
          {"real(p)", "(hold p)"},
          {"real(q)", "q"},
          {"maybe(none)", "none"},
          {"ink(\"red\")", "'red'"},
          {"patch((Dot: 2))", "(variant2 2)"},
          {"(D: Real, E: Real)(1, p)", "(hold ((D, E) 1 p))"},
      });
}

TEST(Holds, Refusals) {
  expect_one_fault(
      fibers,
      {
          {"x: Int = 1.5", "7: `x`: expected `Int`, got a Real; the fiber is stated at line 7"},
          {"x: Real = none", "got `none` (a site that accepts `none` states `Real|None`)"},
          {"x: Str = p", "`x`: expected `Str`, got a Real"},
          {"x: Bool = 2", "a stated `Bool` reads 0 and 1"},
          {"x: Patch = 1",
           "(a value of this fiber holds one of the variants Disc, Box, Dot and states which)"},
          {"x: Nope = 1", "`x`: `Nope` names no type"},
          {"f(r: Interval) = r\nx = f([1, 2, 3])",
           "8: `r` of `f`: expected `Interval`, got a List of 3; the fiber is stated at line 7"},
          {"x = Body(1.0)", "`Body` takes 2 components, `Body(mass, vel)`; this call gives 1"},
          {"x = Patch(1.0)", "write `Patch(Disc: …)`; its variants are `Disc`, `Box`, `Dot`"},
          {"x = Patch(Ring: 1.0)", "`Patch`: `Ring` is no variant of this fiber"},
          {"x = Patch(Disc: 1.0, Dot: 2)", "this call names 2"},
          {"x = Body(mass: 1.0)", "`Body` names no sum fiber"},
          {"x = load(\"a.npy\")\ny = x",
           "7: a `load` binding must state the kind it expects of the file; `x` states none"},
          {"x: Map<_, _> = load(\"a.csv\")\ny = load(\"a.csv\")",
           "8: a `load` binding must state the kind it expects of the file; `y` states none"},
          {"x: Real = load(\"a\" <> \"b\")", "`load`: the path must be a string literal"},
      });
  EXPECT_THAT(
      Document(std::string(fibers) + "\nx = Body(\"s\", vec(p, p))").messages,
      testing::Contains("7: `Body`: component `mass` must be Real; this argument is a Str"));
}

TEST(Holds, ARebuiltHoldKeepsItsHolder) {
  Document doc(
      "port a: Real|None = none\nf(x: Real) = x\ng(y: Real) = y\nfirst = f(a + 1.0)\ngot = if a == "
      "none then 0.0 else g(a * 2.0)\n");
  NodeId hold = doc.graph.as<Op::Conditional>(doc.node("got"))->else_branch;
  EXPECT_EQ(doc.graph.stated_at(hold, doc.graph.as<Op::Hold>(hold)->fit).subject, "`y` of `g`");
}

TEST(Patterns, BindReadsOfParts) {
  expect_same_nodes(
      std::string(fibers) +
          "\nport z: Complex = complex(1.0, 2.0)\nm = { rho: 1 }\nBody(m0, vec(_, vy)) = b"
          "\n{ rho: r0 } = m",
      {
          {"[m0, vy, r0]", "[mass of b, 1 of vel of b, m[\"rho\"]]"},
          {"{ Body(w, (vx, _)) := b, w + vx }", "(mass of b) + (0 of vel of b)"},
          {"{ (x, y): Complex := z, x - y }", "(re of z) - (im of z)"},
      });
  expect_one_fault(
      fibers, {
                  {"Body(u, v, w) = b", "(`Body` declares 2: mass, vel); this pattern states 3"},
                  {"x = { Nope(u) := b, 1 }", "`Nope` names none of them"},
                  {"x = { (u, v, w): Body := b, 1 }",
                   "(`Body` declares 2 components: mass, vel); this pattern states 3"},
                  {"x = { (u, v): Real := p, 1 }", "`Real` states none"},
                  {"x = { (u, v): Patch := s, 1 }", "a sum fiber's value is read by `match`"},
              });
}

TEST(Match, TestsItsArmsInWrittenOrder) {
  expect_shown(
      fibers, {
                  {"match s { Dot(n) then 1.0, Disc(r) then r, Box(_) then 2.0 }",
                   "(if (== (tag s) 2) 1.0 (if (== (tag s) 0) (payload0 s) 2.0))"},
                  {"match s { Disc(r) then r\n else 0.0 }", "(if (== (tag s) 0) (payload0 s) 0.0)"},
              });
  expect_one_fault(
      fibers,
      {
          {"x = match s { Disc(r) then r }", "this `match` over Patch states none for Box, Dot"},
          {"x = match s { Disc(r) then r, Disc(r) then r }", "`Disc` is named twice"},
          {"x = match s { Ring(r) then r }",
           "`Ring` is no variant of Patch; its variants are Disc, Box, Dot"},
          {"x = match p { Disc(r) then r }", "state the fiber at `p`, as `p: <the sum> = …`"},
          {"x = match b { Disc(r) then r }",
           "this scrutinee's fiber is Body — a component of it is read by its key, `(mass: x) := "
           "p`"},
          {"u: Array<Patch, 1> = for i in 0..2 { s }\nx = match u { Disc(r) then r }",
           "a field of sums at rank 1"},
          // The slot of an earlier header does not keep that header's sum.
          {"u: Array<Patch, 1> = for i in 0..2 { s }\nv = for e in u { 1 }\nx = for e in 0..2 { "
           "match e { Disc(r) then r\n else 0 } }",
           "elaboration reads none here"},
      });
}

TEST(Match, ABindersSumOutlivesTheHeadersThatItsBodyResolves) {
  Document doc(std::string(fibers) + R"(
x = for e in patches { sum(other) + match e { Dot(n) then 1.0
  else 0.0 } }
patches: Array<Patch, 1> = for i in 0..2 { s }
flips: Array<Flip, 1> = for i in 0..2 { Flip(Box: 1.0) }
other = for e in flips { match e { Box(v) then v, Disc(v) then v } }
)");
  EXPECT_THAT(doc.messages, IsEmpty());
}

}  // namespace
}  // namespace sorvel::graph
