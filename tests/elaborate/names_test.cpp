#include "base/text.h"
#include "tests/elaborate/cases.h"
#include "tests/support/scratch.h"

namespace sorvel::graph {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

TEST(Names, OneElaborationReportsEveryFaultAndEachUndefinedNameOnce) {
  Document doc("scale = 2\na = scal + scal\nb = scal * nope(1)\nc = sq(2)\nd = a + b + c\n");
  EXPECT_THAT(
      doc.messages,
      ElementsAre(
          "2: undefined symbol `scal` — did you mean `scale`?", "3: unknown function `nope`",
          "4: cannot resolve `sq`: a bare name must be bound in this document or imported; `sq` is "
          "bound by the standard library — write `use std::{sq}` at the head of the document"));
  EXPECT_EQ(doc.elaborated.diagnostics[0].span, (ast::Span{10, 11}));
}

TEST(Names, SuggestionsAreNearAndInProportion) {
  expect_one_fault("use std::{slider}\nscale = 1\nscala = 2\nab = 3\nradius = 4",
                   {
                       {"x = scal", "did you mean `scala`?"},
                       {"x = slidr", "did you mean `slider`?"},
                       {"x = raduis", "did you mean `radius`?"},
                       {"x = rxadious", "did you mean `radius`?"},
                   });
  for (const char* text : {"ab = 1\nx = ac", "mass = 1\nx = msas", "x = slidr"}) {
    EXPECT_THAT(Document(text).messages, ElementsAre(Not(HasSubstr("did you mean")))) << text;
  }
}

// The search stops where a name has passed its two edits, so a long one costs little.
TEST(Names, ALongNameFindsItsNeighbourInTime) {
  const std::string name = base::repeat("ab", 100'000);
  std::string misspelt = name;
  misspelt[1'000] = 'x';
  Document doc(name + " = 1\nx = " + misspelt + "\n");
  EXPECT_THAT(doc.messages, ElementsAre(HasSubstr("did you mean `abab")));
}

TEST(Names, WhatIsNoValueIsRefused) {
  expect_one_fault(
      "",
      {
          {"x = x + 1",
           "1: a definition must stand on names that resolve without it; `x` is reached again from "
           "its own expression"},
          {"a = c\nb = a\nc = b", "`a` is reached again from the names `b`, `c` —"},
          {"f(x) = x\ny = f", "2: `f` is a function — functions are not values"},
          {"fiber P = (a: Real)\ny = P", "2: `P` is a fiber — apply it to its components, `P(…)`"},
          {"y = scrub",
           "`scrub` is a control and must state its writes — write `scrub { port <- expr, … }`"},
          {"y = text", "undefined symbol `text`"},
          {"y = viridis", "write `use std::{viridis}`"},
          {"y = lib::x", "undefined namespace `lib` — bind one with `use \"file.sorv\" as lib`"},
          {"fiber P = (x: Real)\np = P(1.0)\ny = p::x",
           "writes `p::x` — write `x of p` for that one component, `(x: x) := p` to bind it, or "
           "`P(x, …) := p`"},
      });
}

TEST(Names, ItemsTakeFreeNamesOnce) {
  expect_one_fault(
      "", {
              {"pi = 3", "`pi` is a constant — a document binding needs a name of its own"},
              {"sin = 3", "`sin` is a builtin function"},
              {"block = 3", "`block` is a constructor"},
              {"x = 1\nx(a) = a", "2: duplicate definition of `x`"},
              {"f(a) = a\nf(a, b) = a\nf(c) = c", "3: duplicate definition of `f`"},
          });
}

TEST(UsedFiles, ReadTheirOwnNamesAndTheLibrarysFibers) {
  test::Scratch folder;
  folder.write("sub/lib.sorv",
               "unit = 10\nscaled(x, by = unit) = x * by\nfiber Shot = (from: Camera, at: "
               "Site<2>)\ndata: Map<_, _> = load(\"../t.csv\")\n");
  Document doc(
      "use \"sub/lib.sorv\"\nunit = 3\na = lib::scaled(unit)\nb = lib::data\nport s: Shot|None = "
      "none\n",
      folder.path("main.sorv"));
  ASSERT_THAT(doc.messages, IsEmpty());
  EXPECT_EQ(show(doc, "a"), "(* 3 10)");
  ASSERT_EQ(doc.elaborated.loads.size(), 1);
  EXPECT_THAT(doc.elaborated.loads[0].path, testing::EndsWith("/sub/../t.csv"));
}

TEST(UsedFiles, FaultsStandOnTheUseLine) {
  test::Scratch folder;
  folder.write("lib.sorv",
               "port p = 1\nmain = 2\nevery 1 { p <- 1 }\nf(x: Nope) = x\nbad = gone\ntwice(x: "
               "Real) = 2 * x\n");
  Document doc("\nuse \"lib.sorv\"\na = lib::bad\nb = lib::twise(1)\nc = lib::twice(\"s\")\n",
               folder.path("main.sorv"));
  EXPECT_THAT(
      doc.messages,
      ElementsAre(
          StartsWith("2: lib.sorv line 1: 'p' declares a port"),
          StartsWith("2: lib.sorv line 3: a used document declares no `every` blocks"),
          StartsWith("2: lib.sorv line 2: a used document binds `main`"),
          StartsWith("2: lib.sorv line 4: `f`: `x`: `Nope` names no type"),
          "2: lib.sorv line 5: undefined symbol `gone`",
          HasSubstr("lib.sorv defines no `twise` — did you mean `twice`?"),
          "5: `x` of `twice`: expected `Real`, got a Str; the fiber is stated at lib.sorv:6"));
}

constexpr std::string_view gas = R"(module gas(eos(rho: Real): Real, gamma: Real = 1) {
  cv = gamma - 1.0
  p = eos(2.0)
}
ideal(rho) = rho * rho)";

TEST(Modules, EachInstanceHasItsOwnHoles) {
  expect_shown(
      std::string(gas) +
          "\nuse gas as one with (eos: ideal)\nuse gas as two with (eos: std::sq, gamma: 3)",
      {
          {"[one::cv, two::cv]", "(list (- 1.0 1.0) (- 3.0 1.0))"},
          {"one::p", "(hold (* 2.0 2.0))"},
          {"two::p", "(hold (* 2.0 2.0))"},
      });
}

TEST(Modules, HolesAreFilledAndUsedAsDeclared) {
  expect_one_fault(
      gas,
      {
          {"use gas with (eos: nope)\nx = gas::p",
           "6: use gas as gas: a hole a function fills takes the name of a function of the shape "
           "it declares; `eos` of module `gas`, declared at line 1, names `nope`, which this "
           "document neither binds nor imports"},
          {"k = 1\nuse gas with (eos: k)",
           "names `k`, which is a binding rather than a function — name a function of 1 parameter"},
          {"f(a, b) = a\nuse gas with (eos: f)", "states no definition of 1 parameter"},
          {"f(n: Int) = n\nuse gas with (eos: f)",
           "declares `rho: Real` where the filling function states `n: Int`"},
          {"use gas with (eos: ideal, gamma: ideal)",
           "declare `gamma` a function-shaped hole, `gamma(…): Real`"},
          {"use gas with (eos: ideal, gamma: \"s\")\nx = gas::cv",
           "`gamma` of module `gas`: expected `Real`, got a Str"},
          {"module m(g: Real = 1) { y = g(1) }\nuse m\nx = m::y",
           "`g` is a hole a value fills and cannot be called; it is declared `g: Real` at line 6"},
          {"module m(g(a: Real): Real) { y = g(1, 2) }\nuse m with (g: ideal)\nx = m::y",
           "takes 1 argument, and this call states 2"},
          {"module m(g(a: Real): Real) { y = g }\nuse m with (g: ideal)\nx = m::y",
           "`g` is a hole a function fills"},
          {"k = 1\nmodule m() { y = k }\nuse m\nx = m::y",
           "declare `k` a hole of `m`'s head, `module m(k: Real)`, or bind it in the module's "
           "body"},
          {"module m() { y = viridis }\nuse m\nx = m::y",
           "or import it in the document that declares `m`, `use std::{viridis}`"},
          // The import of the dropped item leads back to the instance.
          {"module m() { pi = 3 }\nuse m::*\nx = pi", "`pi` is a constant"},
      });
}

}  // namespace
}  // namespace sorvel::graph
