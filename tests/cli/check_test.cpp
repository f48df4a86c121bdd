#include <gmock/gmock.h>

#include <new>

#include "base/text.h"
#include "sorvel-cli/args.h"
#include "sorvel-cli/document/document.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using test::run_sorvel;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using Words = std::vector<std::string>;

TEST(CommandLine, ExitsWithZeroOrOne) {
  EXPECT_EQ(run_sorvel({"--version"}).out, "sorvel 0.8.0\n");
  EXPECT_THAT(run_sorvel({"check", "--help"}).out, HasSubstr("standard input"));
  test::Outcome mistaken = run_sorvel({"check", "-", "--color", "pink"});
  EXPECT_EQ(mistaken.status, 1);
  EXPECT_THAT(mistaken.err, HasSubstr("`pink` is none of auto, always, never"));
}

TEST(CommandLine, AFailedWriteToStandardOutputIsAFailure) {
  test::Outcome full =
      test::run({"sh", "-c", "\"$0\" --version > /dev/full", test::build_path("bin/sorvel")});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "sorvel: writing standard output: No space left on device\n");
}

TEST(CommandLine, MemoryThatTheSystemDoesNotGiveEndsInASentence) {
  testing::internal::CaptureStderr();
  bool succeeded = run_verb([]() -> bool { throw std::bad_alloc(); });
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sorvel: the system gave no more memory; the work was left unfinished\n");
}

TEST(Check, GivesAVerdictOrEveryDiagnosticWithItsLine) {
  test::Outcome sound = run_sorvel({"check", "-"}, {.input = "port k = 1\nmain = k + 1\n"});
  EXPECT_EQ(sound.status, 0);
  EXPECT_THAT(sound.out, StartsWith("ok: <stdin>"));

  test::Scratch scratch;
  scratch.write("prog.sorv", "scale = 2\na = scal\nb = \tnope # \x1b[2J\n");
  test::Outcome faulty = run_sorvel({"check", "prog.sorv"}, {.folder = scratch.folder()});
  EXPECT_EQ(faulty.status, 1);
  EXPECT_THAT(faulty.err, StartsWith("prog.sorv:2: "));
  EXPECT_THAT(faulty.err, HasSubstr("\n  2 | a = scal\nprog.sorv:3: "));
  EXPECT_THAT(faulty.err, EndsWith("  3 | b =     nope # \\u{1b}[2J\n"));
}

// A check seeds the ports, as a run does before its first step, and on kernels as a run does: a
// large initial field, past what the evaluator alone takes within its step ceiling, is sound.
TEST(Check, SeedsALargeStateAsARunDoes) {
  constexpr std::string_view large =
      "n = 1024\nstate cells = for (i, j) in [n, n] { mod(i * 31 + j * 17, 7) }\n"
      "every none { cells <- cells + 1 }\nmain = sum(cells)\n";
  for (std::string_view verb : {"check", "run"}) {
    Words words = {std::string(verb), "-"};
    if (verb == "run") words.insert(words.end(), {"--steps", "1"});
    test::Outcome outcome = run_sorvel(words, {.input = std::string(large)});
    EXPECT_EQ(outcome.status, 0) << verb << outcome.err;
  }
  test::Outcome durable = run_sorvel({"check", "-"}, {.input = "port w = for i in 0..3 { i }\n"});
  EXPECT_EQ(durable.status, 1);
  EXPECT_THAT(durable.err, HasSubstr("a durable port must hold a value with a literal form"));
}

// What a stated List or Map holds is refused by a check where the kinds show that it cannot fit, in
// the words of the run; what only the values tell is left to the run.
TEST(Check, RefusesWhatTheKindsShowAStatedListOrMapCannotHold) {
  struct Case {
    std::string_view text;
    std::string_view refusal;
    bool by_check;
  };
  const Case cases[] = {
      {"n: List<Real> = [\"a\"]\n",
       "<stdin>:1: `n`: expected `List<Real>`, got a List whose item 0 is a Str (a stated fiber "
       "describes what one site holds, and a Str states none); the fiber is stated at line 1\n",
       true},
      {"m: Map<Str, Map<Str, Real>> = { a: { b: \"x\" } }\n",
       "got a Map whose member `a` is a Map whose member `b` is a Str", true},
      // Through another name, and a join of Lists whose kinds list every item.
      {"xs = [[1], [2.5, 3]]\nn: List<List<Int>> = [[3]] <> xs\n",
       "got a List whose item 2 is a List whose item 0 is a Real (leaf 0 of `Int` is Int and the "
       "value's is Real)",
       true},
      {"n: List<Real> = each i in [1, 2] { if i == 1 then 1.0 else \"a\" }\n",
       "got a List whose item 1 is a Str", false},
      {"n: List<Real> = each i in [1, 2] { \"a\" }\n", "got a List whose item 0 is a Str", false},
  };
  for (const Case& refused : cases) {
    std::string text = std::string(refused.text) + "main = n\n";
    test::Outcome check = run_sorvel({"check", "-"}, {.input = text});
    EXPECT_EQ(check.status, refused.by_check ? 1 : 0) << text << check.err;
    test::Outcome run = run_sorvel({"run", "-"}, {.input = text});
    EXPECT_EQ(run.status, 1) << text;
    if (refused.by_check) {
      EXPECT_THAT(check.err, HasSubstr(refused.refusal)) << text;
    }
    EXPECT_THAT(run.err, HasSubstr(refused.refusal)) << text;
  }
}

TEST(Check, StrictPlacesEachFailedCellOnItsLine) {
  test::Scratch scratch;
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += "block { ";
  deep += "text(f\"{xs[i]}\")";
  for (int i = 0; i < 12; ++i) deep += " }";
  std::string path =
      scratch.write("f.sorv",
                    "port i = 5\nxs = [1.0, 2.0]\nwords = [\"left\", \"center\"]\nmain = block {\n"
                    "  text(\"ok\") : { justify: words[i] }\n  " +
                        deep + "\n}\n");
  EXPECT_EQ(run_sorvel({"check", path}).status, 0);
  test::Outcome strict = run_sorvel({"check", "--strict", "f.sorv"}, {.folder = scratch.folder()});
  EXPECT_EQ(strict.status, 1);
  EXPECT_THAT(strict.err, StartsWith("f.sorv:5: "));
  EXPECT_THAT(strict.err, HasSubstr("\nf.sorv:6: "));
  EXPECT_THAT(strict.out, Not(HasSubstr("ok:")));

  // Two cells that fail of one missing file tell it once, in a check as in a run.
  scratch.write("g.sorv",
                "t: Map<_, _> = load(\"gone.csv\")\nmain = block { text(f\"{t}\")\n"
                "  text(f\"{len(t)}\") }\n");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"check", "--strict", "g.sorv"}, {"g.sorv"}}) {
    test::Outcome missing = run_sorvel(words, {.folder = scratch.folder()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(base::split(missing.err, "gone.csv: No such file").size(), 2u) << missing.err;
  }
}

TEST(Check, PlacesAndQuotesNothingPastTheTextItWasGiven) {
  test::Scratch scratch;
  scratch.write("k.sorv", "port k = 1\nmain = k\n");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"eval", "(1"}, {"k.sorv", "--set", "k=(1"}}) {
    test::Outcome open = run_sorvel(words, {.folder = scratch.folder()});
    EXPECT_EQ(open.status, 1);
    EXPECT_THAT(open.err, AllOf(HasSubstr("on line 1 "), Not(HasSubstr(":2"))));
  }
  EXPECT_THAT(run_sorvel({"eval", "(1"}).err, StartsWith("<command line>:1: "));

  // A long line is quoted as a window around the fault.
  scratch.write("long.sorv", "x = [" + base::repeat("1, ", 20'000) + "a < b == c, 2]\n");
  test::Outcome long_line = run_sorvel({"check", "long.sorv"}, {.folder = scratch.folder()});
  EXPECT_EQ(long_line.status, 1);
  EXPECT_LT(long_line.err.size(), 1'000U);
  EXPECT_THAT(long_line.err, AllOf(HasSubstr("  1 | …"), EndsWith(" 1, a < b == c, 2]\n")));
}

TEST(Check, NamesAFileThatIsNoText) {
  test::Scratch scratch;
  for (const std::string& path :
       {scratch.path("absent"), scratch.folder(), scratch.write("x", "\xFF")}) {
    test::Outcome outcome = run_sorvel({"check", path});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, StartsWith("sorvel: reading " + path + ": "));
  }
  std::string styled = run_sorvel({"check", scratch.path("absent"), "--color", "always"}).err;
  EXPECT_THAT(styled, AllOf(HasSubstr("✗"), Not(HasSubstr("sorvel: "))));
}

TEST(Document, BoundsStandAfterTheDocumentsOwnLines) {
  test::Scratch scratch;
  scratch.write("lib.sorv", "two = 2\n");
  std::string path = scratch.write("main.sorv", "use \"lib.sorv\" as lib\nx = lib::two");
  document::Document document =
      document::Document::open_with_bounds(path, std::vector<std::string>{"b = x > 1"}).value();
  EXPECT_EQ(document.own_lines, 2U);
  EXPECT_THAT(document.source, EndsWith("two"));
  EXPECT_TRUE(document.is_own(*document.symbol("x")));
  EXPECT_FALSE(document.is_own(*document.symbol("b")));
  EXPECT_THAT(document.used, testing::ElementsAre(EndsWith("lib.sorv")));
}

TEST(Document, ARejectedReloadLeavesTheGraphAsItWas) {
  document::Document document =
      document::Document::elaborate("<repl>", "-", "fiber P = (a: Real)\nx = P(1.0)\n");
  sorvel::graph::NodeId x = document.symbol("x")->node;
  EXPECT_FALSE(document.reload("y = nope\n"));
  EXPECT_TRUE(document.graph.fiber("P"));
  EXPECT_TRUE(document.reload(document.source + "main = x\n"));
  EXPECT_EQ(document.symbol("main")->node, x);
}

}  // namespace
}  // namespace sorvel_cli
