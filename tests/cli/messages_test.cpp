// Refusals as a user meets them, whole: each quotes the document's own text, names the value and
// the argument that it gave, stands on the line that wrote it, and says what to do.

#include <gmock/gmock.h>

#include "base/format.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/wording.h"

namespace sorvel_cli {
namespace {

using test::run_sorvel;

struct Case {
  std::string_view fault;
  std::vector<std::string> arguments;  ///< After the verb and `-`, which reads the document.
  std::string_view document;
  std::string_view message;  ///< All that standard error shows.
};

void expect_messages(std::string_view verb, const std::vector<Case>& cases,
                     const std::string& folder = {}) {
  for (const Case& each : cases) {
    std::vector<std::string> arguments = {std::string(verb), "-"};
    arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
    test::Outcome outcome =
        run_sorvel(arguments, {.input = std::string(each.document), .folder = folder});
    EXPECT_EQ(outcome.status, 1) << each.fault;
    EXPECT_EQ(outcome.err, each.message) << each.fault;
  }
}

TEST(Messages, QuoteWhatTheDocumentWroteAndNameTheValueThatItGave) {
  expect_messages(
      "run",
      {
          {"a name that holds a constant",
           {"--print", "w"},
           "name = \"a\"\nw = name * 2\n",
           "sorvel: w: cannot elaborate `name * 2`: `*` over text, and text carries no "
           "arithmetic — `<>` is the one operator two strings take, and it joins them\n"},
          {"a subscript by a name",
           {"--print", "v"},
           "k = 5\nv = [1, 2][k]\n",
           "sorvel: v: cannot elaborate `[1, 2][k]`: a site read must name a coordinate inside "
           "the field's own box (R:located-field); site 5 is outside this field's box 0..2 — a "
           "subscript is a global coordinate, and `rel` counts from an axis's own ends (`rel(-1)` "
           "is the last site)\n"},
          {"a hole of a text template, and a value out of range",
           {"--print", "t"},
           "t = f\"{1.5:.18}\"\n",
           "sorvel: t: cannot elaborate `f\"{1.5:.18}\"`: `fmt`: `digits` (how many decimals the "
           "number is written to) must be an Int, 0 through 17; this argument is 18\n"},
          {"a call that leaves its configuration out",
           {"--print", "y"},
           "x = true\ny = fmt(x)\n",
           "sorvel: y: cannot elaborate `fmt(x)`: `fmt`: expected a number, or an Array or List "
           "of them, got Bool\n"},
          {"variants",
           {"--print", "s"},
           "fiber Patch = (Disc: Real | Box: Vector<Real, 2>)\n"
           "s = Patch(Disc: 2.0) + Patch(Box: vec(1.0, 2.0))\n",
           "sorvel: s: cannot elaborate `Patch(Disc: 2.0) + Patch(Box: vec(1.0, 2.0))`: `+` "
           "between Patch holding `Disc` and Patch holding `Box` — an operation is the active "
           "variant's, and these values hold different variants (R:sum-fiber)\n"},
          {"a literal that a shorter spelling would round",
           {"--print", "f"},
           "f = floor(9223372036854775807.0)\n",
           "sorvel: f: cannot elaborate `floor(9223372036854775807.0)`: `floor` must answer a "
           "whole number in −2⁶³ ..< 2⁶³; this call's argument is 9223372036854776000\n"},
          {"a count below zero",
           {"--print", "p"},
           "p = partition(0..10, -1, 0, 0)\n",
           "sorvel: p: cannot elaborate `partition(0..10, -1, 0, 0)`: `partition`: `count` is how "
           "many parts, so it must be a non-negative Int; this argument is -1\n"},
          {"a configuration key out of range",
           {"--print", "t"},
           "t = ticks([0.0, 1.0]) : { count: 0 }\n",
           "sorvel: t: cannot elaborate `ticks([0.0, 1.0]) : { count: 0 }`: `ticks`: `count` must "
           "say how many ticks the frame is asked for, 1 or more; this `count` is 0\n"},
          {"`none` on the right of `or`",
           {"--print", "o"},
           "o = 1 or none\n",
           "sorvel: o: cannot elaborate `1 or none`: `or` reads a default over a left operand "
           "whose fiber is `T|None` — its value where it is present, the right operand where it "
           "is absent; this `or` met `none` on its right, as the default, where a present value "
           "belongs — put the value that may be absent on the left, `m or 0.0` "
           "(R:absence-flow)\n"},
          {"a kernel's refusal of a call",
           {"--strategy", "engine=bytecode"},
           "state c = complex(0.0, 1.0)\nwhile c == c { c <- mix(c, c, 0.5) }\n",
           "sorvel: line 2: the engine \"bytecode\" cannot run this update — `mix` over Complex "
           "is outside what a kernel computes — a kernel holds numbers, truths and the fibers "
           "made of them (vectors, complex numbers, matrices, colours, products and sums), one "
           "register per scalar leaf, as single values or over a box of any rank, and leaves the "
           "rest to the evaluator\n"},
          {"a strategy key that is none",
           {"--strategy", "fast=yes"},
           "main = 1\n",
           "sorvel: `--strategy`: `strategy` takes `engine` and `precision`; `fast` is not a key "
           "it takes — leave it out, or write one of those\n"},
      });
}

TEST(Messages, QuoteAFunctionsBodyAndTheCallThatGaveItsValues) {
  expect_messages(
      "run",
      {
          {"a body that fails on its argument",
           {"--print", "y"},
           "f(x) = fmt(x)\ny = f(true)\n",
           "sorvel: y: cannot elaborate `fmt(x)` in the call `f(true)` on line 2: `fmt`: expected "
           "a number, or an Array or List of them, got Bool\n"},
          {"a call on a later line of its binding",
           {"--print", "y"},
           "f(x) = fmt(x)\ny = [\n  1,\n  f(true)\n]\n",
           "sorvel: y: cannot elaborate `fmt(x)` in the call `f(true)` on line 4: `fmt`: expected "
           "a number, or an Array or List of them, got Bool\n"},
          {"a library function inside nested ones",
           {"--print", "main"},
           "use std::{sq}\nf(v) = sq(v) + 1\ng(w) = f(w) * 2\nmain = g(\"a\")\n",
           "sorvel: main: cannot elaborate `sq(v)` in the call `g(\"a\")` on line 4: `*` over "
           "text, and text carries no arithmetic — `<>` is the one operator two strings take, "
           "and it joins them\n"},
          {"one function, two bindings that fail apart",
           {"--print", "b"},
           "f(x) = x * 2\nname = \"a\"\na = f(name)\nb = f(name)\n",
           "sorvel: b: cannot elaborate `x * 2` in the call `f(name)` on line 4: `*` over text, "
           "and text carries no arithmetic — `<>` is the one operator two strings take, and it "
           "joins them\n"},
          {"an equal formula written another way",
           {"--print", "v"},
           "name = \"a\"\nu = name * 2\nv = (name)*2\n",
           "sorvel: v: cannot elaborate `(name)*2`: `*` over text, and text carries no arithmetic "
           "— `<>` is the one operator two strings take, and it joins them\n"},
          {"an equal formula reached through two names",
           {"--print", "main"},
           "name = \"a\"\na = name * 2\nb = (name)*2\nc = b\nmain = c\n",
           "sorvel: main: cannot elaborate `(name)*2`: `*` over text, and text carries no "
           "arithmetic — `<>` is the one operator two strings take, and it joins them\n"},
          {"an operand inside a chain",
           {"--print", "y"},
           "name = \"a\"\ny = (name * 2) + 1\n",
           "sorvel: y: cannot elaborate `name * 2`: `*` over text, and text carries no arithmetic "
           "— `<>` is the one operator two strings take, and it joins them\n"},
      });
  expect_messages(
      "check",
      {
          {"an equal formula on a later line",
           {"--strict"},
           "name = \"a\"\nu = name * 2\nmain = name  *  2\n",
           "<stdin>:3: cannot elaborate `name  *  2`: `*` over text, and text carries no "
           "arithmetic — `<>` is the one operator two strings take, and it joins them\n"
           "  3 | main = name  *  2\n"},
          {"an equal formula that `main` reaches through another binding",
           {"--strict"},
           "name = \"a\"\na = name * 2\nb = (name)*2 + 1\nmain = b\n",
           "<stdin>:3: cannot elaborate `(name)*2`: `*` over text, and text carries no "
           "arithmetic — `<>` is the one operator two strings take, and it joins them\n"
           "  3 | b = (name)*2 + 1\n"},
          {"the library's own refusal, on the user's call",
           {"--strict"},
           "use std::{spread}\nmain = spread(0.0..1.0, -3)\n",
           "<stdin>:2: `spread`: the count of samples must be 0 or more; this count is -3\n"
           "  2 | main = spread(0.0..1.0, -3)\n"},
          {"a library function given a wrong value",
           {},
           "use std::{midpoint}\ny = midpoint(1, \"a\")\n",
           "<stdin>:2: `midpoint(1, \"a\")`: `+` must add values the additive algebra holds, and "
           "text is not among them; this `+` adds `Int` and `Str` — use `<>` to join text and "
           "`str` to write a value as text, as in `\"n = \" <> str(n)`, which `f\"n = {n}\"` "
           "writes the short way\n  2 | y = midpoint(1, \"a\")\n"},
          {"a fiber's constructor in a body",
           {},
           "fiber Body = (mass: Real, vel: Vector<Real, 2>)\nmk(m) = Body(m, vec(1.0, 2.0))\n"
           "b = mk(\"a\")\n",
           "<stdin>:2: `Body`: component `mass` must be Real; this argument is a Str (in the call "
           "`mk(\"a\")` on line 3)\n  2 | mk(m) = Body(m, vec(1.0, 2.0))\n"},
      });
}

TEST(Messages, StandOnTheLineThatTheUserWrote) {
  expect_messages(
      "check",
      {
          {"a value called, twice",
           {},
           "k = 3.0\nc = k(2.0)\nd = k(3.0)\n",
           "<stdin>:2: `k` is not a function and cannot be called — line 1 binds `k` to a value; "
           "read it as `k`, or declare a function, `k(x) = …`\n  2 | c = k(2.0)\n"
           "<stdin>:3: `k` is not a function and cannot be called — line 1 binds `k` to a value; "
           "read it as `k`, or declare a function, `k(x) = …`\n  3 | d = k(3.0)\n"},
          {"one formula that two bindings write apart",
           {},
           "port name = \"a\"\nu = name + 1\nv = (name)+1\n",
           "<stdin>:2: `+` must add values the additive algebra holds, and text is not among "
           "them; this `+` adds `Str` and `Int` — use `<>` to join text and `str` to write a "
           "value as text, as in `\"n = \" <> str(n)`, which `f\"n = {n}\"` writes the short "
           "way\n  2 | u = name + 1\n<stdin>:3: `+` must add values the additive algebra holds, "
           "and text is not among them; this `+` adds `Str` and `Int` — use `<>` to join text "
           "and `str` to write a value as text, as in `\"n = \" <> str(n)`, which `f\"n = "
           "{n}\"` writes the short way\n  3 | v = (name)+1\n"},
          {"a function read as a value, below its definition",
           {},
           "sq(x) = x * x\nfiber Body = (mass: Real)\na = sq\nb = Body\n",
           "<stdin>:3: `sq` is a function — functions are not values (A9); apply it to "
           "arguments\n  3 | a = sq\n<stdin>:4: `Body` is a fiber — apply it to its components, "
           "`Body(…)`\n  4 | b = Body\n"},
          {"a plain binding where the standard library writes a port",
           {},
           "use std::{xband}\nr = [0.0, 1.0]\nax = xband(r, ticks(r) : { count: 5 })\n",
           "<stdin>:3: `xband`: `r` is not a port — `xband` writes this argument with its "
           "`scrub` control, so pass a name declared with `port` or `state` (A1)\n"
           "  3 | ax = xband(r, ticks(r) : { count: 5 })\n"},
          {"a fiber that holds itself",
           {},
           "fiber Q = (x: Q)\n",
           "<stdin>:1: `Q`: component `x`: a fiber cannot hold itself: a site holds a fixed "
           "number of values, and a `Q` inside each `Q` never ends — give the component a fiber "
           "declared above this one\n  1 | fiber Q = (x: Q)\n"},
          {"a clause box written as a site",
           {},
           "u = for i in 0..5 {\n  in (0..1, 0..5) { 0.0 }\n  in 1..5 { 1.0 }\n}\n",
           "<stdin>:2: a clause's box is a range or a List of ranges, one for each axis, `in "
           "[0..1, 0..5]`; `(0..1, 0..5)` is a site, one position (R:clause-comprehension)\n"
           "  2 |   in (0..1, 0..5) { 0.0 }\n"},
          {"a read of names whose definitions did not parse",
           {},
           "hyp(a, b) = {\n  s = a * a + b * b\n  sqrt(s)\n}\nu = {\n  t = 1\n  t\n}\n"
           "main = hyp(3.0, 4.0) + u\n",
           "<stdin>:2: a local must be declared with `:=`; this line declares `s` with `=` — "
           "write `s := …`, or `s <- …` for an update's write of a port (`=` binds a name at the "
           "top level of the document)\n  2 |   s = a * a + b * b\n"
           "<stdin>:6: a local must be declared with `:=`; this line declares `t` with `=` — "
           "write `t := …`, or `t <- …` for an update's write of a port (`=` binds a name at the "
           "top level of the document)\n  6 |   t = 1\n"
           "<stdin>:9: `hyp` has no definition here, since its definition on line 1 did not "
           "parse — mend that line first\n  9 | main = hyp(3.0, 4.0) + u\n"
           "<stdin>:9: `u` has no definition here, since its definition on line 5 did not parse "
           "— mend that line first\n  9 | main = hyp(3.0, 4.0) + u\n"},
          {"a component read with a dot",
           {},
           "fiber Body = (mass: Real)\nb = Body(1.0)\nmain = b.mass\n",
           "<stdin>:3: a namespace step is spelled `::` and a component is read by its key; this "
           "expression writes a dot between two names — write `ns::mass` for a name a namespace "
           "holds, or `mass of u` for a component of a value (R:component-key)\n"
           "  3 | main = b.mass\n"},
          {"`=` where an update writes a port",
           {},
           "state t = 0.0\nwhile t < 1.0 { t = t + 0.25 }\n",
           "<stdin>:2: a local must be declared with `:=`; this line declares `t` with `=` — "
           "write `t := …`, or `t <- …` for an update's write of a port (`=` binds a name at the "
           "top level of the document)\n  2 | while t < 1.0 { t = t + 0.25 }\n"},
          {"an update that writes a plain binding",
           {},
           "k = 1.0\nwhile k < 2.0 { k <- k + 0.5 }\n",
           "<stdin>:2: the update target `k` is derived — only ports can be written (A1); "
           "declare it `state k = …`, or `port k = …` to keep its value\n"
           "  2 | while k < 2.0 { k <- k + 0.5 }\n"},
          {"an update that writes a name never declared",
           {},
           "state t = 0.0\nwhile t < 1.0 { y <- t }\n",
           "<stdin>:2: the update target `y` is not declared — declare it `state y = …`\n"
           "  2 | while t < 1.0 { y <- t }\n"},
          {"a durable port that no line can hold, before any run",
           {},
           "port w = for i in 0..3 { 1.0 * i }\n",
           "sorvel: line 1: a durable port must hold a value with a literal form, the text a "
           "write rewrites its declaring line to; the port `w` holds Array<Real, 1> (3), which "
           "has none — declare it `state w = …`\n"},
      });
}

TEST(Messages, WarnAtEachBindingThatWritesAFormula) {
  // The check passes, and its warning about a shared formula stands on each line that writes it.
  test::Outcome checked =
      run_sorvel({"check", "-"}, {.input = "port m: Real|None = none\na = -m\nb = -(m)\n"});
  EXPECT_EQ(checked.status, 0);
  std::string_view warning =
      "an operation reading a value that may be absent stands inside a guard the lowering can see "
      "— `if x == none then … else …`, which the `?` mark and the absence default expand to; "
      "this operand is Real|None and stands under no such guard, so the analysis reads it as "
      "Real|None rather than as Real\n";
  EXPECT_EQ(checked.err, base::format("sorvel: <stdin>:2: {0}sorvel: <stdin>:3: {0}", warning));
}

TEST(Messages, NameWhatTheDocumentReadsFromAnotherFile) {
  test::Scratch scratch;
  scratch.write("table.csv", "x,y\n1,2\n3,4\n");
  scratch.write("lib.sorv", "twice(x) = 2 * x\n");
  expect_messages(
      "run",
      {
          {"rows of a loaded member",
           {"--print", "r"},
           "table: Map<_, _> = load(\"table.csv\")\nr = table[\"x\"][-1..2]\n",
           "sorvel: r: cannot elaborate `table[\"x\"][-1..2]`: `table` is Map (n=2); a range "
           "subscript must select a sub-box of the field's own box (R:located-field); the "
           "restriction -1..2 reaches outside this field's box 0..2\n"},
          {"a namespace that a bound one lacks",
           {},
           "use \"lib.sorv\" as lib\nmain = lib::nope::twice(1)\n",
           "<stdin>:2: undefined namespace `nope`: `lib` binds no namespace of that name — read "
           "a name that `lib` itself binds, `lib::name`\n  2 | main = lib::nope::twice(1)\n"},
      },
      scratch.folder());
}

TEST(Messages, PrintAViewAsItsTreeUnderItsName) {
  test::Outcome printed = run_sorvel(
      {"run", "-", "--print", "cv", "b", "--color", "never"},
      {.input = "cv = canvas2d([0.0, 1.0], [0.0, 1.0]) {\n  line([0.0, 1.0], [0.0, 1.0])\n}\n"
                "b = block {\n  text(\"a\")\n  text(\"b\")\n}\n"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_THAT(printed.out, testing::StartsWith("cv       canvas2d · 1 element"));
  EXPECT_THAT(printed.out, testing::HasSubstr("\nb        block · 2 rows\n├─ text  \"a\""));
}

TEST(Messages, ThatShowTheProgramsInsidesAreFound) {
  struct Shown {
    std::string_view message;
    std::optional<std::string_view> found;
  };
  for (const auto& [message, found] : std::initializer_list<Shown>{
           {"expected /[^\"\\\\\\n]/, /\\\\./ or `\"`", "a regular expression, \"/[\""},
           {"expected /[0-9][_0-9]*/", "a regular expression, \"/[\""},
           {"``mix` over Complex` is outside", "a doubled backtick, \"``\""},
           {"`a `fold` whose accumulator is a Bool`", "a backtick nested in a quote, \"`a `\""},
           {"cannot elaborate `fmt(true, absent, \"auto\")`",
            "a left-out argument spelled `absent`, \", absent,\""},
           {"cannot elaborate `(rows)(table, \"x\", -1, 2)`",
            "the internal callee `(rows)`, \"(rows)\""},
           {"item 79's keys arrive with their optimizations", "an item number, \"item 79's\""},
           {"arrives with `grad`, wishlist item 15", "an item number, \"wishlist\""},
           {"payload item 1 is a text", std::nullopt},
           {"cannot elaborate `load(\"absent.csv\")`", std::nullopt},
       }) {
    EXPECT_EQ(test::inside_words(message), found) << message;
  }
}

}  // namespace
}  // namespace sorvel_cli
