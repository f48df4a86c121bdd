#include "base/text.h"
#include "tests/elaborate/cases.h"

namespace sorvel::graph {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view figure = R"(
port p = 1.0
port q = 2.0
port c = true
port i = 0
port v = vec(1.0, 2.0)
xs = array([0.0, 1.0])
e1 = line(xs, xs)
e2 = points(xs, xs)
host = text(p))";

TEST(Views, EveryParameterIsGivenOrDefaulted) {
  expect_shown(figure, {{"fmt(p)", "(fmt p _ 'auto')"}});
  expect_same_nodes(
      figure,
      {
          {"line(xs)", "line(xs) : { color: accent of theme, width: none }"},
          {"line(xs) : { width: 1.0 } : { width: 2.0 }", "line(xs) : { width: 2.0 }"},
          {"labels(xs)", "labels(xs, fmt(xs))"},
          {"block", "block()"},
          {"line(xs, xs) : (if c then { width: p } else { interp: \"step\" })",
           "line(xs, xs) : { width: if c then p else 1.5, interp: if c then \"linear\" else "
           "\"step\" }"},
          {"line(xs, xs) : ([{ width: p }, {}][i])", "line(xs, xs) : { width: [p, 1.5][i] }"},
          {"canvas2d { e1, e2 }",
           "canvas2d(extent([xextent(e1), xextent(e2)]), extent([yextent(e1), yextent(e2)])) { e1, "
           "e2 }"},
      });
}

TEST(Views, AListInABlockIsARowOfCells) {
  Document doc("main = block { [1, 2], 3 }");
  EXPECT_EQ(show(doc, doc.graph.as<Op::View>(doc.node("main"))->args[0]), "(list (cells 1 2) 3)");
}

TEST(Views, Refusals) {
  expect_one_fault(
      figure,
      {
          {"x = line(xs, xs) : { interp: \"curve\" }",
           "`line`: `interp` is one of \"linear\" | \"step\", and \"curve\" is none of them"},
          {"x = marks(xs) : { caps: [\"round\", \"pointy\"] }", "\"pointy\" is none of them"},
          {"x = line(xs) : { color: none }",
           "the keyword parameter `color` takes `none` only where its signature declares `T|None`"},
          {"port style = {}\nx = line(xs) : style",
           "`line`: configuration is a Map whose keys elaboration can enumerate"},
          {"x = line(xs) : nope", "undefined symbol `nope`"},
          {"x = line(xs) : { gap: 1 }", "`gap`"},
          {"x = canvas2d()",
           "`canvas2d`: `x` defaults to the elements' data box, and this view holds no elements"},
          {"x = hover()", "a `hover` control must state the writes it fires"},
          {"x = fmt(p, 2)", "`fmt`"},
      });
}

TEST(Controls, AreTheirTargetsAndValues) {
  expect_shown(
      std::string(figure) + "\nbump(x: Real) = tap { x <- x + 1.0 }",
      {
          {"tap { d := 2.0, p <- d, q <- p }", "(tap p 2.0 q p)"},
          {"key(\"left\") : { hint: \"back\" } { i <- i - 1 }", "(key i (- i 1) 'left' 'back')"},
          {"hover((at: a)) { p <- a }", "(hover p (if (== gesture none) none (at-of gesture)))"},
          {"key(\"a\") { }", "(key 'a')"},
          // The parameter holds what it reads of the port, and writes the port itself.
          {"bump(q)", "(tap q (+ (hold q) 1.0))"},
      });
}

TEST(Controls, ShareTheLocalsOfTheirHostsPayload) {
  Document doc("main = block { state n := 0, n } with tap { n <- n + 1 }");
  ASSERT_THAT(doc.messages, IsEmpty());
  const auto* host = doc.graph.as<Op::View>(doc.node("main"));
  EXPECT_EQ(show(doc, host->args[0]), "(list (state0 0))");
  EXPECT_EQ(show(doc, host->attached[0]), "(tap (state0 0) (+ (state0 0) 1))");
}

TEST(Controls, Refusals) {
  expect_one_fault(
      figure, {
                  {"x = key(\"tab\") { p <- 1.0 }", "\"tab\" is reserved"},
                  {"x = key(\"Left\") { p <- 1.0 }", "\"Left\" is none of them"},
                  {"x = key(str(p)) { p <- 1.0 }", "the key must be a Str literal"},
                  {"x = key(\"a\", \"b\") { p <- 1.0 }", "write `key(\"left\") { p <- e, … }`"},
                  {"x = vec(1) { p <- 1.0 }",
                   "`vec`: a write brace must follow a control head — write `tap { … }`"},
                  {"f(hover) = hover { p <- 1.0 }\nx = f(1)", "to fire on a tap"},
                  {"x = hover { }", "`hover` must write at least one port"},
                  {"x = scrub((at: a, grab: b)) { }", "`scrub` must write at least one port"},
                  {"x = tap { xs <- 1.0 }", "`tap`: `xs` is not a port"},
                  {"x = tap { nope <- 1.0 }", "undefined symbol `nope`"},
                  {"x = tap {\n  p <- 1.0\n  p <- 2.0\n}",
                   "13: a batch must write a port at most once; `p` appears twice"},
                  {"x = tap { v <- 1.0 }",
                   "the write to `v` gives a scalar — a number or a truth, and `v` is declared a "
                   "compound fiber"},
              });
}

TEST(Attachments, ControlsThatAreActiveTogetherMustNotCompete) {
  expect_one_fault(
      figure,
      {
          {"x = host with (if c then tap { p <- 1.0 } else tap { q <- 1.0 }) with tap { p <- 2.0 }",
           "`text`: two tap controls both write `p`; within one gesture class the controls must "
           "write disjoint ports in the then-branch"},
          {"x = host with tap { p <- 1.0, q <- 1.0 }\ny = x with tap { q <- 2.0, p <- 2.0 }",
           "12: `text`: two tap controls both write `q`, `p`;"},
          {"k = key(\"a\") { p <- 1.0 }\nx = host with [[], (if c then [] else k)][i] with k",
           "since focus routes in entry 1, the else-branch"},
          {"x = e1 with tap { p <- 1.0 }", "the expression on the left is not a view"},
          {"t = tap { p <- 1.0 }\nx = t with t", "`tap`: a control must attach to a view"},
          {"x = host with block",
           "`text`: a with-chain must hold controls, and `block` is not one"},
          {"x = host with xs[0]", "this expression produces its controls too late to be checked"},
      });
  for (const char* chain :
       {"[tap { p <- 1.0 }, tap { p <- 2.0 }][i]", "tap { p <- 1.0 } with scrub { p <- 2.0 }"}) {
    EXPECT_THAT(Document(std::string(figure) + "\nx = host with " + chain).messages, IsEmpty())
        << chain;
  }
}

TEST(Attachments, CombinationsAreCountedBeforeTheyAreChecked) {
  auto chain = [](std::size_t choices) {
    return std::string(figure) + "\nk = if c then [] else hover { p <- 1.0 }\nx = host" +
           base::repeat(" with k", choices);
  };
  EXPECT_THAT(Document(chain(12)).messages, IsEmpty());
  EXPECT_THAT(Document(chain(80)).messages,
              ElementsAre(testing::HasSubstr(
                  "`text`: this `with` chain states more than 4096 combinations")));
}

}  // namespace
}  // namespace sorvel::graph
