// What a kernel admits, and the sentence with which it leaves the rest to the evaluator.

#include <gtest/gtest.h>

#include "sorvel/graph/function_table.h"
#include "sorvel/kernel/kinds/nodes.h"
#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/kernel/literals.h"
#include "tests/support/elaboration.h"

namespace sorvel::kernel::kinds {
namespace {

using graph::Document;
using value::Elem;

constexpr std::string_view prelude = R"(
fiber Body = (mass: Real, vel: Vector<Real, 2>)
fiber Placed = (weight: Real, at: Site<2>)
fiber Patch = (Disc: Real | Box: Vector<Real, 2>)
fiber Instant = affine Real
fiber Beam<k> = (from: Vector<Real, k>, direction: Vector<Real, k>)
fiber Ball<k> = (radius: Real, middle: Vector<Real, k>)
state x = 1.5
state n = 4
state m = 3
state yes = true
state u = for i in 0..4 { 1.0 * i }
state k = for i in 0..4 { i }
state g = for (i, j) in [2, 3] { 1.0 * i }
state v = vec(1.0, 2.0, 3.0)
state z = complex(1.0, 2.0)
state b = Body(2.0, vec(1.0, 0.0))
state patch: Patch = Patch(Disc: 1.0)
state pos = vec([0.0, 1.0], [2.0, 3.0])
state gap: Real|None = none
state unset = none
state title = "text"
)";

/// The words for the kernel kind of `a`, or its refusal.
Result<std::string> admitted(const Document& document) {
  const std::vector<graph::Symbol>& symbols = document.elaborated.symbols;
  NodeId root = document.node("a");
  Cone cone = TRY(classify(document.graph, root));
  TRY(unfibered_ports(document.graph, symbols, cone.ports));
  Kinds kinds = TRY(admit_unit(document.graph, symbols, cone, {&root, 1}));
  return kinds.fiber_word(kinds.of(root));
}

struct Case {
  std::string_view source;  ///< An expression, or whole items when it opens with a line feed.
  std::string_view expected;
};

Result<std::string> admitted(const Case& tried) {
  Document document(
      base::format("{}{}{}", prelude, tried.source.starts_with('\n') ? "" : "a = ", tried.source));
  EXPECT_EQ(base::join(document.messages, "; "), "");
  return admitted(document);
}

void expect_admitted(std::initializer_list<Case> cases) {
  for (const Case& tried : cases) {
    SCOPED_TRACE(tried.source);
    Result<std::string> kind = admitted(tried);
    EXPECT_EQ(kind ? *kind : kind.error(), tried.expected);
  }
}

void expect_refused(std::initializer_list<Case> cases) {
  for (const Case& tried : cases) {
    SCOPED_TRACE(tried.source);
    Result<std::string> kind = admitted(tried);
    EXPECT_TRUE(!kind && kind.error().contains(tried.expected)) << (kind ? *kind : kind.error());
  }
}

constexpr std::string_view real = "`Real`";
constexpr std::string_view integer = "`Int`";
constexpr std::string_view reals = "a rank-1 field of `Real`";
constexpr std::string_view rational_refusal = "`Int / Int` builds a fraction in ℚ";
constexpr std::string_view real_for_int = "a Real where an Int belongs is outside";
constexpr std::string_view stray_refusal = "a stated refusal outside an `if` is outside";

TEST(Admission, EverydayFormsCompile) {
  expect_admitted({
      {"for p in pos { norm(p) }", reals},
      {"for i in space(pos) { sum(for j in space(pos) { if i == j then 0.0 else dot(pos[i], "
       "pos[j]) }) }",
       reals},
      {"for (i) in space(u) { 2.0 * i }", reals},
      {"for s in space(g) { g[s + extent(0, 0)] }", "a rank-2 field of `Real`"},
      {"len(space(u))", integer},
      {"for i in 1..3 { sum(each d in -1..=1 { u[i + d] }) }", reals},
      {"for i in 0..2 { sum(u[i..i + 2]) }", reals},
      {"for i in 0..4 {\n in 0..1 { 0.0 }\n in 1..4 { u[i - 1] }\n}", reals},
      {"for (i, j) in interior(space(g), [-1..2, -1..2]) { g[i, j] }", "a rank-2 field of `Real`"},
      {"for i in 0..4 { clamp(x, [0, i]) }", reals},
      {"sum(each e in [x, 2.0] { e * e })", real},
      {"reduce all := true for e in u { all and e > 0.0 }", "`Bool`"},
      {"reduce y := 1.0 while y < x { y * 3.0 }", real},
      {"fold s := 0.0 for e in [1.0, 2.0] { s + e }", reals},
      {"reduce s := 0.0 for p in pos { s + norm(p) }", real},
      {"fold s := x for c in [b, b * 2.0] { s + mass of c * 0 of vel of c }", reals},
      {"reduce s := 0 for c in [(at: 1, w: 2.0), (at: 3, w: 0.5)] { s + at of c }", integer},
      {"u[k] + concat(u, [1.0])[1..]", reals},
      {"u but (0: 1)", reals},
      {"g but ((0, n): 7)", "a rank-2 field of `Real`"},
      {"mass of (b but (mass: 9)) + 1 of vel of (b * 2.0 + b)", real},
      {"mat(v, v, v) @ v", "`Vector<Real, 3>`"},
      {"transpose(mat(v, v)) @ vec(x, x) + vec(trace(mat(v, v, v)), 0.0, 0.0)",
       "`Vector<Real, 3>`"},
      {"for p in pos { trace(transpose(mat(p, p))) }", reals},
      {"\nrule = [[0, 1, 2], [2, 0, 1]]\na = for i in 0..4 { rule[mod(k[i], 2)][k[mod(i + 1, 4)]] "
       "}",
       "a rank-1 field of `Int`"},
      {"\nrule = [[0.5, 1.5], [2.0, -1.0]]\nat(p, q) = rule[p][q]\na = at(n - 3, m - 2) * x", real},
      {"solve(mat(v, v, v), v + vec(x, 0.0, 1.0))", "`Vector<Real, 3>`"},
      {"for p in pos { solve(mat(p, p), p) }", "a rank-1 field of `Vector<Real, 2>`"},
      {"diag([x, n, 1.5]) @ v", "`Vector<Real, 3>`"},
      {"for p in pos { diag([0 of p, x]) @ p }", "a rank-1 field of `Vector<Real, 2>`"},
      {"\nstate ys = each i in 0..4 { vec(1.0 * i, 0.5) }\na = ys[2] + ys[len(ys) - 2] * x",
       "`Vector<Real, 2>`"},
      {"interp([0.0, 1.0], array([0.0, 1.0]), x)", real},
      {"mix(hex(\"#f00\"), rgb(x, 0, 1), u)", "a rank-1 field of `Color`"},
      {"rgb(g, u, g)", "a rank-2 field of `Color`"},
      {"r of rgb(x, x, x) + a of mix(hex(\"#f00\"), rgb(x, 0, 1), x)", real},
      {"b of rgb(u, x, u)", reals},
      {"\nstate lone = for i in 0..1 { 0.5 }\na = 2.0 * r of rgb(g, lone, g) + g",
       "a rank-2 field of `Real`"},
      {"mix(u, g, 0.5)", "a rank-2 field of `Real`"},
      {"if yes then k else u", reals},
      {"if yes then 1 else z / 2", "`Complex`"},
      {"if x > 0.0 then x else refuse(\"negative\")", real},
      {"gap or 0.0", real},
      {"match patch {\n Disc(r) then r\n Box(w) then 0 of w\n}", real},
      {"(Instant(x) + 1) - Instant(2)", real},
      {"norm(direction of Beam(v, v))", real},
      {"u > 0.0", "a rank-1 field of `Bool`"},
  });
}

TEST(Admission, AFractionCompilesOnlyWhereTheEvaluatorRoundsIt) {
  expect_admitted({
      {"x * (1 / 3)", real},
      {"sqrt(4 / 2)", real},
      {"\na: Real = n / m", real},
      {"floor(n / 2)", integer},
  });
  expect_refused({
      {"1 / 3", rational_refusal},
      {"n / m", rational_refusal},
      {"floor(n / -2)", rational_refusal},
      {"x * floor(n / 2) + n / 2", rational_refusal},
      {"abs(1 / 3)", rational_refusal},
      {"clamp(n, [0, 1 / 2])", rational_refusal},
      {"(part: 1 / 3)", rational_refusal},
      {"\na: Rational = 1 / 3", rational_refusal},
      {"n * (1 / 3)", "where the evaluator keeps the exact pair"},
      {"sign(1 / 3)", "where the evaluator keeps the exact pair"},
  });
}

TEST(Admission, WhatIsNoNumberIsNamed) {
  expect_refused({
      {"len(\"abc\")", "holds the text literal \"abc\""},
      {"len({ one: 1 })", "reads a Map"},
      {"len([1] <> [2.5])", "a `<>` join of anything but two Lists of single values of one fiber"},
      {"block { text(\"hi\") }", "the `block` constructor"},
      {"\na: Array<Real, 1> = load(\"u.npy\")", "reads a file at `load(…)`"},
      {"argsort(u)", "reaches `argsort(…)`"},
      {"cumsum(u)", "`cumsum(…)`, which is outside the numeric table"},
      {"len(0..n)", "reads one as a value"},
      {"if yes then x else refuse(\"a\" <> \"b\")", "composes its message at run time"},
      {"len(title)", "the port `title` holds text"},
      {"unset", "`state unset: Real|None = none`"},
      {"\nstate p = cumsum(array([1.0]))\na = p", "`cumsum` is outside what a kernel computes"},
  });
}

// Each of these would get a value from a kernel, or stop it, where the evaluator refuses or
// answers otherwise.
TEST(Admission, NothingCompilesThatTheEvaluatorReadsOtherwise) {
  expect_refused({
      {"for i in 0..x { 1.0 }", real_for_int},
      {"for (i, j) in [x, 2] { 1.0 }", real_for_int},
      {"reduce s := 0 for i in 0..x { s }", real_for_int},
      {"reduce y := 1.0 while y < x : { max_iter: x } { y * 3.0 }", real_for_int},
      {"u[x]", real_for_int},
      {"u[1..x]", real_for_int},
      {"u[x..]", real_for_int},
      {"g but ((0, x): 7)", real_for_int},
      {"v[1]", "a subscript of a single value is outside"},
      {"each e in u { e }", "an `each` over a field or a List of ranges"},
      {"each e in [0..n] { 1.0 }", "an `each` over a field or a List of ranges"},
      {"for i in space(u) { 2.0 * i }", "a rank-1 site read as a number is outside"},
      {"for i in space(u) { u[i] + (if i == 0 then 1.0 else 0.0) }", "a rank-1 site read as a"},
      {"sqrt([1.0])", "a List is outside"},
      {"concat([1], [2])", "a List is outside"},
      {"space([4, 4])", "a List is outside"},
      {"min([1.0], [2.0])", "a List is outside"},
      {"step([0.0, 1.0], [1, 2], x)", "a List is outside"},
      {"[1.0, 2.0][k]", "a List is outside"},
      {"\nrule = [[1, 0.5], [2, 1.5]]\na = rule[n][m]", "whose columns hold different fibers"},
      {"\nstate ms = for i in 0..3 { mat(vec(1.0, 0.0), vec(0.0, 1.0)) }\na = solve(ms, v)",
       "is a Vector<Real,2> channel"},
      {"\nstate ms = for i in 0..3 { mat(vec(1.0, 0.0), vec(0.0, 1.0)) }\na = solve(ms, "
       "vec(1.0, 2.0))",
       "`solve` of a field of systems against one right-hand side"},
      {"if yes then [x, 2.5] else [n, 4]", "an `if` whose List arms hold Real and Int"},
      {"sum(n)", "`sum` is outside what a kernel computes"},
      {"mix(0, 1.0, x)", "`mix` is outside what a kernel computes"},
      {"mix(u, 1.0, x)", "`mix` is outside what a kernel computes"},
      {"Ball(x, v)", "`Ball` is outside what a kernel computes"},
      {"conj(k)", "`conj` is outside what a kernel computes"},
      {"arg(v)", "`arg` is outside what a kernel computes"},
      {"\na: Real = refuse(\"no\")", stray_refusal},
      {"refuse(\"no\") == none", stray_refusal},
      {"abs(refuse(\"no\"))", stray_refusal},
      {"sum([x, refuse(\"no\")])", stray_refusal},
      {"\nstate p = refuse(\"no\")\na = p", stray_refusal},
      {"\na: Array<Real, 2> = u * x", "does not fit its stated fiber"},
  });
}

TEST(Admission, OperatorsSayWhichOperandTheyRefuse) {
  expect_refused({
      {"u + g", "these are rank 1 and rank 2"},
      {"n ^ -1", "this expression's exponent is -1"},
      {"yes == n", "`==` needs equal fibers, got a Bool and a number"},
      {"yes < yes", "truth declares no order"},
      {"v < v", "3 components beside 3"},
      {"x / v", "`/` with a scalar needs a Real-fibered value, got 3 components"},
      {"v * v", "two fibered values admit no `*`"},
      {"b * b", "one of them admits no `*`"},
      {"Placed(x, site(n, n)) + Placed(x, site(m, m))", "component `at` is a Site<2>"},
      {"site(n, n) + site(m, m)", "a site is a position and an extent a displacement"},
      {"site(n, n) + extent(m)", "the same number of axes"},
      {"-site(n, n)", "this operand is a Site<2>, a position"},
      {"Instant(x) * 2.0", "a point is a position and its Real a displacement"},
      {"patch + 1.0", "`+` over Patch: variant `Box`: `+` with a scalar"},
      {"x + none", "`none` is absence rather than one"},
      {"\nw = vec(x, x, x, x, x)\na = mat(w, w, w, w, w) @ w", "Mat<5, 5>, which states 5"},
      {"mat(v, v, v) @ vec(x, x)", "This call pairs Mat<3, 3> with Vector<Real, 2>"},
  });
}

TEST(Admission, RulesSayWhichPartTheyRefuse) {
  expect_refused({
      {"fold all := true for e in u { all }", "a `fold` whose accumulator is a Bool"},
      {"reduce s := u for i in 0..n { s }", "a `reduce` whose accumulator is a rank-1 field"},
      {"reduce s := 0.0 for i in 0..n { i }", "the seed is a number and the body returns a number"},
      {"reduce s := 0.0 for e in g { s }", "this driver is a rank-2 field"},
      {"for (i, j) in [2, 3, 4] { i }", "gives 2 binder(s) over a rank-3 box"},
      {"for i in 0..2 { u }", "this body returns a rank-1 field"},
      {"for i in 0..2 {\n in 0..1 { 0.0 }\n in 1..2 { i }\n}", "must return one value"},
      {"if u > 0.0 then 1.0 else 0.0", "`if` must read one truth"},
      {"if yes then u else complex(u, u)", "field arms hold Real and Complex"},
      {"g[n]", "this field's box has rank 2, and the selector is a number"},
      {"g[0, ..]", "a subscript that keeps some of its axes"},
      {"u[u > 0.0]", "a subscript selecting by a field of truth"},
      {"u but (0: z)", "must be Real; this override gives Complex"},
      {"b but (mass: z)", "an override for component `mass` must be Real"},
      {"bitxor(n, x)", "this call's second operand is a Real value"},
      {"dot(v, vec(x, x))", "Vector<Real,3> against Vector<Real,2>"},
      {"min(v, x)", "compares Vector<Real, 3> against Real"},
      {"interp(u, k, x)", "`interp` over a table of rank-1 field"},
      {"concat(u, k)", "takes two series of one fiber"},
      {"interior(space(g), [-1..2])", "this box has rank 2 and the footprint has rank 1"},
      {"interior(space(u), [0..n])", "footprint is computed at run time"},
      {"Beam(v, vec(x, x))", "no width of `Beam<k>` takes these arguments"},
      {"Body(x, v)", "component `vel` must be Vector<Real, 2>"},
  });
}

TEST(Admission, EveryCompiledBuiltinHasARule) {
  for (const table::FnSig& builtin : table::fn_sigs()) {
    if (!builtin.numeric) continue;
    Graph graph;
    std::vector<NodeId> arguments = {graph.intern(Op::Str{"text"})};
    while (!builtin.accepts(arguments.size())) arguments.push_back(arguments[0]);
    NodeId call = graph.intern(Op::Call{builtin.id, arguments});
    Kinds kinds(graph);
    EXPECT_NE(admit({}, call, kinds).error(), outside_slice(builtin.name).error());
  }
}

TEST(Admission, ACutThatHoldsAListStaysAList) {
  Document document(
      "state u = array([1.0, 2.0])\nxs = [1.0] <> [2.0]\na = xs * u\nb = sum(xs) * u");
  lower::Cut cut = {"xs", Elem::real(), document.node("xs"), 1};
  auto compiles = [&](NodeId root) {
    Cone cone = *classify_cut(document.graph, root, {cut.node});
    return admit_unit(document.graph, document.elaborated.symbols, cone, {&root, 1},
                      std::span<const lower::Cut>(&cut, 1))
        .has_value();
  };
  EXPECT_FALSE(compiles(document.node("a")));
  EXPECT_TRUE(compiles(document.node("b")));
}

TEST(Admission, DepthEndsInARefusal) {
  Graph graph;
  NodeId node = graph.intern(Op::Int{7});
  for (int i = 0; i < 200'000; ++i) node = graph.intern(Op::Neg{node});
  EXPECT_EQ(int_literal(graph, node), 7);
  Kinds kinds(graph);
  EXPECT_TRUE(admit({}, node, kinds).error().starts_with("this expression"));
}

TEST(PlaneMaps, AnOverrideFillsOnlyThePlanesThatItNames) {
  auto product = [](std::vector<value::Field> fields) {
    return Elem::product("", "", std::move(fields));
  };
  Elem pair = Elem::vec_of(Elem::real(), 2);
  Elem base = product({{"z", Elem::complex()}, {"kept", Elem::real()}, {"v", pair}});
  Elem over = product({{"v", product({{"1", Elem::real()}})}, {"z", Elem::integer()}});
  std::vector<ButSrc> expected = {{ButSrc::From, 1}, {ButSrc::Zero}, {}, {}, {ButSrc::From, 0}};
  EXPECT_EQ(but_sources(base, *over.product_def()), expected);

  using Leaves = std::vector<std::optional<std::size_t>>;
  EXPECT_EQ(embed_leaves(Elem::vec_of(Elem::complex(), 2), pair),
            (Leaves{0, std::nullopt, 1, std::nullopt}));
  EXPECT_FALSE(embed_leaves(Elem::integer(), Elem::real()));
  EXPECT_FALSE(embed_leaves(base, over));
}

}  // namespace
}  // namespace sorvel::kernel::kinds
