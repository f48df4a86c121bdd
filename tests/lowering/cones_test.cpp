#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sorvel/kernel/lower/fail_codes.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

/// The operands are ports, so that nothing is known before the run.
constexpr std::string_view ports = R"(
fiber Body = (mass: Real, vel: Vector<Real, 2>)
fiber Patch = (Disc: Real | Box: Vector<Real, 2>)
fiber Instant = affine Real
state n = 4
state z = 0
state m = -7
state big = 4611686018427387904
state x = 0.75
state yes = true
state no = false
state u = for i in 0..5 { 1.5 * i * i - 2.0 }
state w = for i in 3..8 { 0.25 * i }
state ks = array([3, 1, 4, 1, 0])
state g = for (i, j) in [2..6, -1..4] { sin(1.0 * i + 0.3 * j * j) }
state mask = for i in 0..5 { i > 2 }
state gap: Real|None = none
state held: Real|None = 2.5
empty = u[z..z]
ratio: Real = m / n
zero_ratio: Real = z / m
promoted: Real = n + 1
radius(s: Patch) = match s {
  Disc(r) then r
  Box(v) then norm(v)
}
)";

std::string document(std::string_view expression) {
  return base::format("{}main = {}\n", ports, expression);
}

void expect_agreement(std::initializer_list<std::string_view> expressions,
                      std::initializer_list<Target> targets = {Target::Bytecode}) {
  for (std::string_view expression : expressions) {
    SCOPED_TRACE(expression);
    for (Width width : {Width::F64, Width::F32}) {
      EXPECT_NO_THROW({
        Lowered lowered(document(expression), width);
        std::string expected = lowered.evaluated();
        EXPECT_NE(expected, "refused") << lowered.show("main");
        for (Target target : targets) {
          if (target == Target::C && width == Width::F32) continue;
          EXPECT_EQ(lowered.run(lowered.cone(target)), expected) << name(width);
        }
      });
    }
  }
}

TEST(Cones, Arithmetic) {
  expect_agreement({
      "-x + n * m - (x / 3.0) ^ 2 + x ^ x + x ^ (n - 2)",
      "x * (1 / 3)",
      "site(div(m, -2), mod(m, -2), div(m, 2), mod(m, n), div(7, z - 2), floor(m / 2))",
      "site((z - 2) ^ (n + 59), m ^ 3, m ^ 0, m ^ z, abs(m), sign(m), ilog2(big), floor(-x))",
      "site(bitand(m, 5), bitor(m, n), bitxor(m, n), min(n, m, z), max(n, m, z))",
      "vec(zero_ratio, ratio)",
      "complex(x, 2.0) * complex(3.0, -x) / complex(n, 0.5) + 2.0",
      "vec(abs(complex(x, n)), arg(conj(complex(x, n))), arg(-x), atan2(x, m), sign(-x))",
      "mat(vec(x, 2.0), vec(3.0, n)) * mat(vec(0.5, m), vec(x, x)) @ vec(x, 1.0)",
      "sqrt(abs(u)) + exp(u / 10.0) * log(u * u + 1.0) - cos(u) * tan(u)",
      "(u > 0.0 and not mask) == (ks != 1)",
      "vec(clamp(x, [1.0, 0.0]), clamp(x, [log(-x), 0.5]), clamp(n, [2, m]))",
      "Instant(x) - Instant(2.0)",
  });
}

TEST(Cones, FibersAndOverrides) {
  expect_agreement({
      "Body(n, vec(x, 2.0)) but (mass: x)",
      "1 of vel of (Body(u, vec(u, x)) * 2.0)",
      "(a: u, b: ks) but (a: x)",
      "radius(if yes then Patch(Box: vec(3.0, n)) else Patch(Disc: x))",
      "Patch(Box: vec(u, x)) * 2.0 + Patch(Box: vec(x, u))",
      "u but (0: x, 3: n)",
      "g but ((n, z): x, (n, z): 9.0)",
      "if no then complex(x, x) else n",
      "if yes then ks else w",
      "array([x, n, 2.0])",
      "array([-1, 2.5])",
  });
}

TEST(Cones, ReductionsAndStructure) {
  expect_agreement({
      "vec(sum(u), mean(g), min(g), max(u * u), mean(ks), mean(n), sum(x), sum(ks))",
      "argmin(for i in 5..8 { if i == 5 then 3 else 1 })",
      "site(argmax(w), len(g), len(space(g)), len(x), len(mask), min(ks))",
      "for p in interior(space(g), [-1..=1, 0..2]) { g[p] }",
      "for (i, j) in exterior([n, 1..2], [-1..=1, 0..2]) { 10 * i + j }",
      "concat(flatten(g * 2.0), w)",
      "flatten(u * 2.0)",
      "mask",
      "u[ks]",
      "vec([x, 2.5, x * x][n - 3], [n, 0.5][1], [n, m][z] + (for i in 0..2 { [n, m][i] })[1])",
      "w[n..=n + 2] + w[n..7]",
      "vec(len(u[n..2]), sum(u[..n]), sum(w[n..]))",
  });
}

TEST(Cones, MatricesColorsAndTables) {
  expect_agreement({
      "det(mat(vec(z, 1.0), vec(1.0, z)))",
      "det(mat(vec(u, 2.0, x), vec(-3.0, u, 1.0), vec(3.0, n, u)))",
      "inv(mat(vec(u, 2.0, x), vec(-3.0, u, 1.0), vec(3.0, n, u)))",
      "vec(dot(vec(-x, x), vec(0.0, -0.0)), norm(vec(x, n, m)))",
      "mix(vec(x, 1.0), vec(n, m), 0.3)",
      "interp([-1.0, 0.0, 5.0], [10.0, 20.0, 40.0], u)",
      "step(w, ks, u)",
      "for i in 0..n { interp(w, u, 0.4 * i + x) }",
      "rgb(x, 0.5, 0.01)",
      "mix(hex(\"#f80\"), oklch(x, 0.1, 200.0), 0.25)",
      "interp([0.0, 9.0], [hex(\"#000\"), hex(\"#4080ff\")], u)",
  });
}

TEST(Cones, Loops) {
  expect_agreement({
      "each i in 2..5 { i * n }",
      "each a in [x, 2.0] { a * a }",
      "for p in w { p * x }",
      "for i in 1..4 { sum(each k in -1..=1 { u[i + k] }) }",
      "for i in 0..n { sum(for (a, b) in [0..i + 1, 0..n] { clamp(a * b, [0, i]) }) }",
      "for i in 0..3 { sum(u[i..i + 3] * (1.0 * i) + x) }",
      "for i in 0..n { q := div(n, i)\n sum(for j in 0..2 { if i > 0 then q else j }) }",
      "(for i in 0..n { i + 1 }) * (for i in 0..n { 2 * (i + 1) })",
      "for i in 0..2 { sum(for j in 0..floor(sum(w * w)) { i + j }) }",
      "for i in 0..5 {\n in n..5 { 1.0 }\n in 9..9 { 2.0 }\n in 0..n { u[i] }\n }",
      "fold a := x for p in u { a * 0.5 + p }",
      "fold a := 1 for i in n..2 { a + i }",
      "reduce s := vec(0.0, 1.0) for i in 0..=n { vec(1 of s, 0 of s + 1 of s) }",
      "if (reduce any := false for p in u { any or p > 9.0 }) then x else 0.0",
      "fold y := x while y * y < 100.0 : { max_iter: 50 } { y * y + 1.0 }",
      "reduce y := x for i in 0..9 while sum(u * y) < 999.0 { y + max(u * y) }",
      "for i in 0..n { reduce s := 0.0 for j in 0..=i { s + u[j] * i } }",
      "reduce k := n while (if k > 0 then div(8, k) > 0 else false) { k - div(8, k) }",
  });
}

TEST(Cones, Absence) {
  expect_agreement({
      "(gap or 1.0) + (held or 1.0)",
      "if gap == none then x else gap * 2.0",
      "if no then u",
      "for i in 0..n { if gap != none then gap * i else 1.0 * i }",
  });
}

TEST(Cones, StencilsGiveTheEvaluatorsBitsAwayFromTheOrigin) {
  expect_agreement({R"(for (i, j) in [2..6, -1..n] {
                         in [2..3, -1..n] { g[i, j] }
                         in [3..5, -1..0] { 0.0 }
                         in [3..5, 0..n - 1] {
                           g[i - 1, j] + g[i + 1, j] + g[i, j - 1] + g[i, j + 1] - 4.0 * g[i, j]
                         }
                         in [3..5, n - 1..n] { 0.0 }
                         in [5..6, -1..n] { g[i, j] }
                       })",
                    R"(for (i, j) in space(g) {
                         around := g[i - 1, j] + g[i + 1, j] + g[i, j - 1] + g[i, j + 1]
                         if i == 2 or i == 5 or j == -1 or j == 3 then 0.0 else around - 4.0 * g[i, j]
                       })",
                    "vec(g, g * x, 1.0)"},
                   {Target::Bytecode, Target::C});
}

struct Fault {
  std::string_view expression;  ///< A single Real.
  FailCode code;
};

constexpr Fault faults[] = {
    {"1.0 * div(n, z)", FailCode::ZeroDivisor},
    {"1.0 * (big + big)", FailCode::IntRange},
    {"1.0 * sum(array([big, big]))", FailCode::IntRange},
    {"1.0 * n ^ m", FailCode::NegativePower},
    {"1.0 * ilog2(z)", FailCode::Ilog2Domain},
    {"1.0 * floor(x / 0.0)", FailCode::FloorRange},
    {"u[n + 1]", FailCode::SiteRead},
    {"empty[0]", FailCode::SiteRead},
    {"sum(u[ks + 1])", FailCode::SiteRead},
    {"sum(w[ks])", FailCode::FieldsDiffer},
    {"(u + w)[4]", FailCode::FieldsDiffer},
    {"sum(g * (for p in [1, 1] { x }))", FailCode::FieldsDiffer},
    {"sum(u[m..big])", FailCode::RangeSubscript},
    {"1.0 * len(empty but (0: x))", FailCode::SiteWrite},
    {"det(inv(mat(vec(x, x), vec(x, x))))", FailCode::Singular},
    {"reduce y := x while y > 0.0 { y + 1.0 }", FailCode::MaxIterReached},
    {"sum(fold y := x for i in 0..big : { max_iter: n } { y + 1.0 })", FailCode::MaxIterReached},
    {"sum(fold y := x while y > 0.0 : { max_iter: m } { y })", FailCode::MaxIterNegative},
    {"sum(for (i) in [m] { x })", FailCode::NegativeExtent},
    {"sum(for p in [big, big] { x })", FailCode::IntRange},
    {"sum(for i in 0..3 {\n in 0..1 { x }\n in 1..n + 9 { 1.0 }\n })", FailCode::ClauseBoxes},
    {"sum(for i in 0..6 {\n in 0..n { x }\n in 3..5 { 1.0 }\n })", FailCode::ClauseBoxes},
    {"mean(empty)", FailCode::ReduceEmpty},
    {"1.0 * argmax(empty)", FailCode::ArgEmpty},
    {"interp(w, empty, x)", FailCode::StopsZip},
    {"interp(-w, u, x)", FailCode::StopsOrder},
    {"sum(for i in 0..n { if i > 1 then x })", FailCode::Absent},
};

TEST(Cones, AFaultFailsWithItsOwnCodeInATakenArm) {
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.expression);
    EXPECT_NO_THROW({
      Lowered lowered(document(base::format("if yes then ({}) else x", fault.expression)));
      EXPECT_EQ(lowered.evaluated(), "refused");
      EXPECT_EQ(lowered.run(lowered.cone()), sentence(fault.code));
    });
  }
}

TEST(Cones, NoFaultFailsOrLeavesAPlaneInAnUntakenArm) {
  // The condition is a late one, so the arms would come first if they did not wait for it.
  std::string total = "x";
  for (const Fault& fault : faults) {
    total += base::format(" + (if sum(u * u) < 0.0 then ({}) else 1.0)", fault.expression);
  }
  expect_agreement({total}, {Target::Bytecode, Target::C});
}

TEST(Cones, AStatedRefusalReportsItsOwnText) {
  Lowered lowered(document(R"(for i in 0..n {
    (if i < 0 then refuse("never") else 1.0) + (if i < 3 then x else refuse("too far"))
  })"));
  EXPECT_THAT(lowered.cone()->refusals, testing::ElementsAre("never", "too far"));
  EXPECT_EQ(lowered.run(lowered.cone()), "too far");
}

TEST(Cones, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x > 0.0", "a kernel must emit a number, a field, or a field of truth; `main` returns a"},
      {"n ^ 64", "`^` in ℤ takes an exponent of 63 or less in a kernel — this one states 64"},
      {"(a: n, b: x) * 2.0", "`*` over a component of Int"},
      {"(a: yes) + (a: no)", "`+` over a component of Bool"},
      {"(s of (s: Patch(Disc: u))) * 2.0", "a field of sums read out of another field"},
      {"array([complex(x, x), 1.0])", "a List is outside what a kernel computes"},
      {"[n, x][z]", "an item of a List that holds Ints beside Reals"},
      {"[n, 0.5][0]", "an item of a List that holds Ints beside Reals"},
      {"for i in 0..2 { [x, m][i] }", "an item of a List that holds Ints beside Reals"},
      {"promoted", "a stated fiber a kernel realizes relabels leaves"},
  };
  for (auto [expression, refusal] : cases) {
    Lowered lowered(document(expression));
    EXPECT_THAT(lowered.run(lowered.cone()), HasSubstr(refusal));
  }
  Lowered lowered("state p = 1.0\na = p\nb = p * 2.0\n");
  EXPECT_THAT(lowered.cone(Target::C, "p").error(), StartsWith("`p` is a port — "));
  EXPECT_EQ(lowered.cone(Target::C, "c").error(),
            "`c` is not a binding in this document — the derived bindings are: a, b");
}

}  // namespace
}  // namespace sorvel::kernel::lower
