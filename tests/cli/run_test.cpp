#include <sys/stat.h>

#include <random>

#include <gmock/gmock.h>

#include "base/format.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using test::run_sorvel;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using Words = std::vector<std::string>;

Words joined(Words words, const Words& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(Run, TheHeatExampleRunsToItsGuardAndPrintsMain) {
  test::Outcome heat = run_sorvel({test::source_path("examples/heat.sorv"), "--format", "json"});
  EXPECT_EQ(heat.status, 0) << heat.err;
  EXPECT_THAT(heat.out, StartsWith("{\"t\": 0.5"));
  EXPECT_EQ(heat.err, "");

  test::Outcome named = run_sorvel({"run", test::source_path("examples/heat.sorv"), "--steps", "10",
                                    "--print", "t", "peak", "--format", "json"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_THAT(named.out, StartsWith("{\"t\": 0.01"));
}

TEST(Run, BoundsAnswersAndTheirFailures) {
  constexpr std::string_view counter =
      "state x = 0\nstate t = 0.25\nevery none { x <- min(x + 1, 3) }\n"
      "every none while t < 100.0 { t <- t + 0.5 }\nmain = [x, t]\nbad = 1 / 0\n";
  struct Case {
    Words words;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--until", "t=10"}, 0, "[3, 10.25]\n", ""},
      {{"--while", "t < 2.0"}, 0, "[3, 2.25]\n", ""},
      {{"--steps", "4"}, 0, "[2, 1.25]\n", ""},
      {{"--steps", "0", "--all"}, 1, "x = 0\nt = 0.25\nmain = [0, 0.25]\n", "sorvel: bad: "},
      {{"--print", "nope"}, 1, "", "sorvel: `--print nope`: `nope` is no binding of <stdin>"},
      {{"--until", "t<3"}, 1, "", "sorvel: the bound `t<3`: `until` takes `X=V`"},
      {{"--until", "q=1"}, 1, "", "sorvel: the bound `q=1`: "},
      {{"--steps", "-1"}, 1, "", "sorvel: --steps: `-1` is no count"},
      {{"--until", "none=1"}, 0, "[3, 100.25]\n", "sorvel: the bound `none=1` never decided"},
      {{"--strategy", "precision=f16"}, 1, "", "sorvel: `precision: \"f16\"` (--strategy)"},
  };
  for (const Case& run : cases) {
    test::Outcome outcome = run_sorvel(joined({"run", "-", "--format", "literal"}, run.words),
                                       {.input = std::string(counter)});
    EXPECT_EQ(outcome.status, run.status) << run.words[0] << outcome.err;
    EXPECT_EQ(outcome.out, run.out) << run.words[0];
    EXPECT_THAT(outcome.err, StartsWith(run.err)) << run.words[0];
  }
}

TEST(Run, AnAnswerIsTheSameWhateverElseIsPrinted) {
  std::string chain = "a0 = 1\n";
  for (int i = 1; i < 100'000; ++i) chain += base::format("a{} = a{} + 1\n", i, i - 1);
  chain += "main = a99999\n";
  for (Words names : {Words{"main"}, Words{"a7000", "main"}}) {
    test::Outcome outcome = run_sorvel(joined({"run", "-", "--print"}, names), {.input = chain});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.out, EndsWith("main = 100000\n")) << names.front();
  }
}

// Under a small limit of address space, the List cannot be held: only that answer fails, both at
// the command line and at the prompt.
TEST(Run, MemoryThatTheSystemRefusesFailsOneAnswer) {
  constexpr std::string_view big = "big = len(each i in 0..12000000 { [i, i] })";
  constexpr std::string_view refused =
      "big: cannot elaborate `each i in 0..12000000 { [i, i] }`: this List is too large for this "
      "machine's memory: it needs 12000000 elements of 112 bytes\n";
  auto limited = [](Words words, std::string input) {
    words.insert(words.begin(), {"sh", "-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"",
                                 test::build_path("bin/sorvel")});
    return test::run(words, {.input = std::move(input)});
  };
  test::Outcome run = limited({"run", "-", "--print", "big", "main"},
                              base::format("a = 1\n{}\nmain = a + 1\n", big));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "main = 2\n");
  EXPECT_EQ(run.err, base::format("sorvel: {}", refused));

  test::Outcome prompt = limited({"repl"}, base::format("{}\nbig\n1 + 1\n", big));
  EXPECT_EQ(prompt.out, "2\n");
  EXPECT_THAT(prompt.err, HasSubstr("too large for this machine's memory"));
}

TEST(Run, AValueGivenFromOutsideIsReadAsTheDocumentWouldReadIt) {
  constexpr std::string_view shapes =
      "fiber Shape = (A: Real | B: Int)\nport p: Shape = Shape(A: 1.0)\nscale = 3.0\n"
      "main = match p {\n  A(r) then r * scale\n  B(n) then 1.0 * n\n}\n";
  constexpr std::string_view moves =
      "fiber Move<k> = (Step: Vector<Real, k> | Rest: Real)\nport p: Move = Move(Rest: 1.0)\n"
      "main = match p {\n  Step(v) then norm(v)\n  Rest(t) then t\n}\n";
  constexpr std::string_view wide_moves =
      "fiber Move<k> = (Step: Vector<Real, k> | Rest: Real)\n"
      "port p: Move<3> = Move(Step: vec(1.0, 2.0, 2.0))\n"
      "main = match p {\n  Step(v) then norm(v)\n  Rest(t) then t\n}\n";
  struct Case {
    std::string_view doc;
    std::string word;
    std::string printed;
  };
  // A port that states a generic sum bare holds it at any width, which the value given chooses;
  // one that states a width holds a variant built lower at that width.
  const Case cases[] = {
      {shapes, "p=Shape(A: 5.0)", "15.0\n"},
      {shapes, "p=Shape(B: 2)", "2.0\n"},
      {shapes, "p=Shape(A: scale)", "9.0\n"},
      {shapes, "p=(A: 5.0)", "15.0\n"},
      {moves, "p=Move(Step: vec(3.0, 4.0))", "5.0\n"},
      {moves, "p=Move(Step: vec(2.0, 3.0, 6.0))", "7.0\n"},
      {moves, "p=(Rest: 2.5)", "2.5\n"},
      {wide_moves, "p=Move(Rest: 2.5)", "2.5\n"},
  };
  for (const auto& [doc, word, printed] : cases) {
    test::Outcome outcome = run_sorvel({"run", "-", "--set", word}, {.input = std::string(doc)});
    EXPECT_EQ(outcome.status, 0) << word << outcome.err;
    EXPECT_EQ(outcome.out, printed) << word;
  }

  const std::pair<std::string_view, std::string> saved[] = {
      {shapes, "Shape(B: 2)"},
      {moves, "Move(Step: vec(3.0, 4.0))"},
  };
  for (const auto& [source, value] : saved) {
    test::Scratch scratch;
    std::string doc = scratch.write("s.sorv", std::string(source));
    ASSERT_EQ(run_sorvel({"set", doc, "p=" + value}).status, 0) << value;
    EXPECT_THAT(scratch.read("s.sorv"), HasSubstr(" = " + value + "\n")) << value;
    EXPECT_EQ(run_sorvel({"run", doc, "--format", "literal", "--print", "p"}).out,
              "p = " + value + "\n");
  }
}

TEST(Run, AChainOfAMillionTermsChecksAndRunsToItsExactAnswer) {
  constexpr int terms = 1'000'000;
  std::string integers = "main = 1";
  std::string reals = "main = 0.5";
  std::string body = "f(x) = x";
  for (int term = 2; term <= terms; ++term) {
    integers += base::format(" + {}", term);
    reals += base::format(" + {}.5", term - 1);
    body += base::format(" + {} * x", term - 1);
  }
  struct Case {
    std::string doc;
    std::string answer;
  };
  const Case cases[] = {
      {integers, "500000500000\n"},
      {reals, "500000000000.0\n"},
      {body + "\nmain = f(2)", "999999000002\n"},
  };
  for (const Case& chain : cases) {
    test::Outcome checked = run_sorvel({"check", "-"}, {.input = chain.doc});
    EXPECT_EQ(checked.status, 0) << checked.err.substr(0, 200);
    test::Outcome ran = run_sorvel({"run", "-", "--format", "literal"}, {.input = chain.doc});
    EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 200);
    EXPECT_EQ(ran.out, chain.answer);
  }
  // Each link passes the failure of the first one on as it is, so it is met once.
  test::Outcome failed =
      run_sorvel({"run", "-"}, {.input = "main = 1 / 0" + base::repeat(" + 1", terms)});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, StartsWith("sorvel: main: cannot elaborate `1 / 0`: `/` over Int"));
}

// Each chain grows one value from its first operand, where a copy at every link would hold some
// 10 GB on the way; bench/evaluator_bench.py shows the time growing with the links.
TEST(Run, ALongChainOfJoinsGivesItsWholeValueAndTheFailureOfItsOwnLink) {
  constexpr int links = 100'000;
  std::string texts = "main = len(\"ab\"" + base::repeat(" <> \"ab\"", links) + ")";
  std::string lists = "main = len([1]" + base::repeat(" <> [1]", links) + ")";
  std::string held = "main = len(f\"{1}\"" + base::repeat(" <> f\"{2}!\"", links) + ")";
  for (const auto& [doc, answer] :
       {std::pair(texts, "200002\n"), std::pair(lists, "100001\n"), std::pair(held, "200001\n")}) {
    test::Outcome ran = run_sorvel({"run", "-"}, {.input = doc});
    EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 200);
    EXPECT_EQ(ran.out, answer);
  }
  // The third link fails, and the message is the one it gives alone, in the text that its
  // operands were written in.
  test::Outcome failed = run_sorvel(
      {"run", "-"}, {.input = "port n = 3\nmain = [1] <> [2] <> (if n > 2 then 1 else [3])" +
                              base::repeat(" <> [4]", links)});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err,
              StartsWith("sorvel: main: cannot elaborate `[1] <> [2] <> (if n > 2 then 1 else "
                         "[3])`: `<>` joins two strings, two Lists or two Maps; this join gives "
                         "List (n=2) and Int"));
}

TEST(Run, ALongChainOfButGivesItsLastOverrideAndTheFailureOfItsOwnLink) {
  constexpr int links = 100'000;
  std::string products = "u = (a: 0, b: 5)\nmain = u";
  std::string sites = "row = for i in 0..3 { 1.0 * i }\nmain = row";
  for (int link = 1; link <= links; ++link) {
    base::append(products, " but (a: {})", link);
    base::append(sites, " but (({}): {}.5)", link % 3, link);
  }
  test::Outcome checked = run_sorvel({"check", "-"}, {.input = sites});
  EXPECT_EQ(checked.status, 0) << checked.err.substr(0, 200);
  checked = run_sorvel({"check", "-"}, {.input = products});
  EXPECT_EQ(checked.status, 0) << checked.err.substr(0, 200);
  test::Outcome ran = run_sorvel({"run", "-", "--format", "literal"}, {.input = products});
  EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 200);
  EXPECT_EQ(ran.out, "(a: 100000, b: 5)\n");
  // On kernels each link of a chain on a field writes the plane of the link before it in place.
  std::string field = "row = for i in 0..64 { 1.0 * i }\nmain = row";
  for (int link = 1; link <= 20'000; ++link)
    base::append(field, " but (({}): {}.5)", link % 64, link);
  test::Outcome evaluated =
      run_sorvel({"run", "-", "--strategy", "engine=interpret"}, {.input = field});
  EXPECT_THAT(evaluated.out, StartsWith("Array<Real, 1> 0..64 [19968.5, 19969.5, "));
  EXPECT_THAT(evaluated.out, EndsWith(", 19967.5]\n"));
  for (std::string_view engine : {"auto", "bytecode", "wasm"}) {
    test::Outcome kernels =
        run_sorvel({"run", "-", "--strategy", base::format("engine={}", engine)}, {.input = field});
    EXPECT_EQ(kernels.status, 0) << engine << kernels.err.substr(0, 200);
    EXPECT_EQ(kernels.out, evaluated.out) << engine;
  }
  // The first link fails, and every link above passes its failure on as it is.
  test::Outcome failed = run_sorvel(
      {"run", "-"},
      {.input = "u = (a: 0, b: 5)\nmain = u but (c: 1)" + base::repeat(" but (a: 1)", links)});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, StartsWith("sorvel: main: cannot elaborate `u but (c: 1)`: `u` is (a: "
                                     "Int, b: Int); `but`: a component of a (a: Int, b: Int) "
                                     "must be one of its own"));
}

// A chain of `with` is lowered into one host, and a chain of subscripts, marked or not, is read
// link by link; the failure of a broken first link is told in its first line as that link alone
// tells it.
TEST(Run, ALongChainOfWithOrOfSubscriptsRunsAndGivesTheFailureOfItsOwnLink) {
  constexpr int links = 100'000;
  struct Case {
    std::string head, link, broken;
    testing::Matcher<std::string> answer;
  };
  const std::string scrub = " with scrub((at: a)) { k <- 1 }";
  const Case cases[] = {
      {"port k = 0\nmain = text(k)", scrub, " with 2",
       EndsWith(base::repeat("\n⌁ scrub → k", links) + "\n")},
      {"u = [1, 2, 3]\nmain = u", "[0..2]", "[0][1]", testing::Eq("[1, 2]\n")},
      {"u = [1, 2, 3]\nmain = u[0..3]", "?[0..2]", "[0][1]", testing::Eq("[1, 2]\n")},
  };
  auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  for (const Case& chain : cases) {
    SCOPED_TRACE(chain.link);
    std::string doc = chain.head + base::repeat(chain.link, links);
    test::Outcome checked = run_sorvel({"check", "-"}, {.input = doc});
    EXPECT_EQ(checked.status, 0) << checked.err.substr(0, 200);
    Words literal = chain.link == scrub ? Words{} : Words{"--format", "literal"};
    Words run = {"run", "-"};
    run.insert(run.end(), literal.begin(), literal.end());
    test::Outcome ran = run_sorvel(run, {.input = doc});
    EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 200);
    EXPECT_THAT(ran.out, chain.answer);

    test::Outcome alone = run_sorvel(run, {.input = chain.head + chain.broken});
    test::Outcome failed =
        run_sorvel(run, {.input = chain.head + chain.broken + base::repeat(chain.link, links)});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(first_line(failed.err), first_line(alone.err));
  }
}

// `with` and `but` bind alike and group to the left, so a chain that turns from one to the other
// is one chain, in either order: it checks and runs by loops, and its first broken link fails as it
// does alone, however many links follow.
TEST(Run, ALongChainThatTurnsBetweenWithAndButFailsAsItsFirstBrokenLinkDoes) {
  constexpr int links = 100'000;
  const std::string head = "port k = 0\nmain = text(k) with 2";
  const std::string attach = " with scrub((at: a)) { k <- 1 }", update = " but (a: 1)";
  std::mt19937 random(7);
  std::string alternating, shuffled;
  for (int link = 0; link < links; ++link) {
    alternating += link % 2 == 0 ? update : attach;
    shuffled += random() % 2 == 0 ? update : attach;
  }
  auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  const test::Outcome alone = run_sorvel({"check", "-"}, {.input = head});
  ASSERT_EQ(alone.status, 1);
  for (const std::string& chain : {alternating, shuffled}) {
    for (std::string_view verb : {"check", "run"}) {
      test::Outcome failed = run_sorvel({std::string(verb), "-"}, {.input = head + chain});
      EXPECT_EQ(failed.status, 1) << verb;
      EXPECT_EQ(first_line(failed.err), first_line(alone.err)) << verb;
    }
  }
}

// A chain that nests to the right, written flat, is as long as a line may be: each form checks and
// runs at a hundred thousand links to the answer of its grouping, and a broken link far along it
// fails as that link does alone, in the words after the quoted link. A chain of component reads
// holds no value that deep, and fails at its second read, as two alone do.
TEST(Run, ALongRightChainChecksAndRunsAndGivesTheFailureOfItsOwnLink) {
  constexpr int links = 100'000;
  constexpr int broken = 70'000;
  struct Case {
    std::string doc;
    std::string answer;  ///< None where the chain fails as `alone` does.
    std::string broken_doc;
    std::string alone;  ///< The broken link, with what it needs.
  };
  auto chain = [&](std::string_view head, auto link, std::string_view broken_link,
                   std::string_view tail) {
    std::string whole(head), with_break(head);
    for (int at = 0; at < links; ++at) {
      whole += link(at);
      with_break += at == broken ? std::string(broken_link) : link(at);
    }
    return std::pair(whole + std::string(tail), with_break + std::string(tail));
  };
  auto repeated = [](std::string_view text) { return [=](int) { return std::string(text); }; };
  // Grouped to the left, each power would give 8 rather than 2.
  auto [powers, broken_powers] = chain("main = 2 ^ ", repeated("1 ^ "), "\"s\" ^ ", "3");
  auto [lined, broken_lined] = chain("main = 2 ^\n", repeated("  1 ^\n"), "  \"s\" ^\n", "  3");
  auto [signs, broken_signs] = chain("main = -", repeated(" -"), " not", " 1");
  auto [denials, broken_denials] = chain("main = ", repeated("not "), "- ", "true");
  auto [reads, unused] = chain("main = ", repeated("a of "), "", "(a: 1)");
  // The first true arm is chosen, on lines of their own.
  auto arm = [](int at) { return base::format("if k == {} then {}\n  else ", at, at); };
  auto [arms, broken_arms] =
      chain("k = 70000\nmain = ", arm, "if 1 then 1\n  else ", "if k == -1 then 0 else -1");
  const Case cases[] = {
      {powers, "2\n", broken_powers, "main = \"s\" ^ 1"},
      {lined, "2\n", broken_lined, "main = \"s\" ^ 1"},
      {signs, "-1\n", broken_signs, "main = not 1"},
      {denials, "true\n", broken_denials, "main = - true"},
      {reads, "", reads, "main = a of a of (a: 1)"},
      {arms, "70000\n", broken_arms, "main = if 1 then 1 else 2"},
  };
  auto reason = [](const std::string& err) {
    std::string line = err.substr(0, err.find('\n'));
    return line.substr(std::min(line.size(), line.find("`: ")));
  };
  for (const Case& form : cases) {
    if (!form.answer.empty()) {
      test::Outcome checked = run_sorvel({"check", "-"}, {.input = form.doc});
      EXPECT_EQ(checked.status, 0) << checked.err.substr(0, 200);
      test::Outcome ran = run_sorvel({"run", "-", "--format", "literal"}, {.input = form.doc});
      EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 200);
      EXPECT_EQ(ran.out, form.answer) << form.alone;
    }
    for (std::string_view verb : {"check", "run"}) {
      test::Outcome alone = run_sorvel({std::string(verb), "-"}, {.input = form.alone});
      test::Outcome failed = run_sorvel({std::string(verb), "-"}, {.input = form.broken_doc});
      EXPECT_EQ(failed.status, alone.status) << verb << " " << form.alone;
      EXPECT_EQ(reason(failed.err), reason(alone.err)) << verb << " " << form.alone;
    }
    EXPECT_EQ(run_sorvel({"run", "-"}, {.input = form.broken_doc}).status, 1) << form.alone;
  }
  // An arm past the first true one is never chosen, and its failure is none of the chain's.
  auto [unused_arms, broken_late] =
      chain("k = 10\nmain = ", arm, "if 1 then 1\n  else ", "if k == -1 then 0 else -1");
  test::Outcome early = run_sorvel({"run", "-", "--format", "literal"}, {.input = broken_late});
  EXPECT_EQ(early.status, 0) << early.err.substr(0, 200);
  EXPECT_EQ(early.out, "10\n");
}

TEST(Eval, PrintsTheValueOrOneSentence) {
  EXPECT_EQ(run_sorvel({"eval", "sum(for i in 0..10 { i * i })"}).out, "285\n");
  test::Outcome refused = run_sorvel({"eval", "1 / 0"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, StartsWith("sorvel: cannot elaborate `1 / 0`: "));
  EXPECT_THAT(run_sorvel({"eval", "nope + 1"}).err,
              EndsWith("undefined symbol `nope`\n  1 | nope + 1\n"));
}

TEST(Run, TextOfTheDocumentCommandsNoTerminal) {
  test::Outcome run = run_sorvel(
      {"run", "-", "--all"},
      {.input = "m = { (\"k\x1b[2J\"): 1 }\nf = block { text(\"a\x1b[31m\") }\nport i = 5\n"
                "bad = [\"\x1b[1m\"][i]\n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("k\\u{1b}[2J"));
  EXPECT_THAT(run.err, HasSubstr("\\u{1b}[1m"));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("\x1b")));
}

TEST(Run, DataFormsWriteEveryDigitOfANumber) {
  constexpr std::string_view counts =
      "fiber Tally = (share: Real, count: Int)\nfiber Patch = (Disc: Real | Box: Int)\n"
      "t = Tally(0.25, 9007199254740993)\nhalf = 9007199254740993 / 2\n"
      "p = Patch(Box: 9007199254740993)\nx = 1.0000370374939496\n";
  test::Outcome json = run_sorvel({"run", "-", "--print", "t", "half", "p", "--format", "json"},
                                  {.input = std::string(counts)});
  EXPECT_EQ(json.out,
            R"({"t": {"elem": "Tally", "shape": [], "data": [0.25, 9007199254740993]}, )"
            R"("half": {"elem": "Rational", "shape": [], "data": [9007199254740993, 2]}, )"
            R"("p": {"elem": "Patch", "shape": [], "data": [1, 0.0, 9007199254740993]}})"
            "\n")
      << json.err;
  EXPECT_EQ(
      run_sorvel({"run", "-", "--print", "x", "--format", "tsv"}, {.input = std::string(counts)})
          .out,
      "x\t1.0000370374939496\n");

  test::Scratch scratch;
  scratch.write("w.sorv", "state x = 1.0\nevery none { x <- x + 0.0000370374939496 }\nmain = x\n");
  test::Outcome watched =
      run_sorvel({"run", "w.sorv", "--steps", "2", "--watch", "x:0", "x.tsv", "x"},
                 {.folder = scratch.folder()});
  EXPECT_EQ(watched.status, 0) << watched.err;
  test::Outcome judged = test::run_python(R"(
rows = [line.split('\t') for line in open('x.tsv').read().splitlines()[1:]]
x = 1.0
for time, cell in rows:
    print(float(cell) == x, end=' ')
    x += 0.0000370374939496
)",
                                          {.folder = scratch.folder()});
  EXPECT_EQ(judged.out, "True True True ") << judged.err << scratch.read("x.tsv");
}

TEST(Run, ATableCellWritesEveryNumberAndEveryTextWhole) {
  constexpr std::string_view values =
      "fiber Patch = (Disc: Real | Box: Int)\nfiber Body = (mass: Real, at: Vector<Real, 2>)\n"
      "v = vec(1.0, 1.0e-7)\nz = complex(0.1, -1.0e-9)\n"
      "xs = [2.0001, \"a\\tb\\n\\u{1b}]0;x\\u{7}\", none]\n"
      "g = for (i, j) in [2, 2] { 0.1 * i + j }\nm = { a: 1.0e-7, (\"b c\"): [0.3] }\n"
      "p = [Patch(Disc: 0.1), Patch(Box: 3)]\nb = Body(2.5e-5, vec(0.1, 0.2))\n";
  test::Outcome table =
      run_sorvel({"run", "-", "--print", "v", "z", "xs", "g", "m", "p", "b", "--format", "tsv"},
                 {.input = std::string(values)});
  EXPECT_EQ(table.out,
            "v\tvec(1.0, 1e-7)\n"
            "z\tcomplex(0.1, -1e-9)\n"
            "xs\t[2.0001, \"a\\tb\\n\\u{1b}]0;x\\u{7}\", none]\n"
            "g\t[[0.0, 1.0], [0.1, 1.1]]\n"
            "m\t{a: 1e-7, (\"b c\"): [0.3]}\n"
            "p\t[Patch(Disc: 0.1), Patch(Box: 3)]\n"
            "b\tBody(2.5e-5, vec(0.1, 0.2))\n")
      << table.err;
}

TEST(Run, ALiteralSpellsTheCommandsOfATerminalAsEscapesThatReadBack) {
  test::Outcome spelled = run_sorvel({"run", "-", "--print", "s", "--format", "literal"},
                                     {.input = "s = \"a\x1b[2J\rb\"\n"});
  EXPECT_EQ(spelled.out, "s = \"a\\u{1b}[2J\\u{d}b\"\n") << spelled.err;
  test::Outcome read =
      run_sorvel({"run", "-", "--print", "s", "--format", "json"}, {.input = spelled.out});
  EXPECT_EQ(read.out, "{\"s\": \"a\\u001b[2J\\rb\"}\n") << read.err;
}

TEST(Run, PlansMergeAndPrintWithTheirSources) {
  test::Scratch scratch;
  scratch.write("a.json", R"({"strategy": {"engine": "wasm"}, "ports": {"k": 2}})");
  scratch.write("b.sorv", "strategy = { precision: \"f32\" }\nports = { k: 3 }\n");
  std::string doc = scratch.write("d.sorv", "port k = 1\nmain = k * 2\n");
  test::Outcome printed = run_sorvel({"run", doc, "--plan", "a.json", "--plan", "b.sorv",
                                      "--strategy", "engine=interpret", "--print-plan"},
                                     {.folder = scratch.folder()});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_THAT(printed.out, AllOf(HasSubstr("interpret"), HasSubstr("--strategy"),
                                 HasSubstr("b.sorv"), Not(HasSubstr("wasm"))));
  test::Outcome ran =
      run_sorvel({"run", doc, "--plan", "a.json", "--plan", "b.sorv", "--set", "k=5"},
                 {.folder = scratch.folder()});
  EXPECT_EQ(ran.out, "10\n") << ran.err;
  scratch.write("u.json", R"({"until": ["n=3"], "print": ["n"],
    "record": [{"clock": "n", "cadence": 2, "out": "-", "names": ["n"]}]})");
  scratch.write("n.sorv", "state n = 0\nevery none { n <- n + 1 }\n");
  EXPECT_EQ(run_sorvel({"run", "n.sorv", "--plan", "u.json", "--format", "tsv"},
                       {.folder = scratch.folder()})
                .out,
            "0\t0\n2\t2\nn\t3\n");
}

/// A run of several updates whose ports hold values of many kinds, watched on a port's clock.
constexpr std::string_view kinds = R"(port rate = 0.5
state n = 0
state x = 1.0
state tally = { a: 1, b: 2 }
state turn = rot(0.25)
state trail: Array<Real, 1>|None = none
state wave = for i in 0..4 { 1.0 * i }
state s = 0.0
state q = 0.5
every none while n < 1000 {
  n <- n + 1
  x <- x * (1.0 + rate / 100.0)
  tally <- tally <> { a: n }
  turn <- turn * rot(0.1)
}
every none {
  trail <- for i in 0..3 { x + 1.0 * i }
  wave <- wave * 0.5 + x
  s <- s + 1
  q <- n
}
main = [n, x, trail, s]
)";

TEST(Run, ARestartGoesOnBitForBit) {
  test::Scratch scratch;
  std::string doc = scratch.write("k.sorv", kinds);
  auto run = [&](const Words& words) {
    test::Outcome outcome =
        run_sorvel(joined({"run", doc, "--set", "s=1"}, words), {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  };
  auto watches = [](std::string_view name) {
    return Words{"--watch", "n:3", std::string(name) + ".tsv",  "x", "turn", "tally", "trail",
                 "--watch", "n:5", std::string(name) + ".h5:g", "x", "wave"};
  };
  std::string whole = run(
      joined({"--steps", "100", "--print", "n", "x", "turn", "tally", "s", "q"}, watches("whole")));
  run(joined({"--steps", "61", "--checkpoint", "stop", "at61.h5"}, watches("part")));
  std::string parted = run(joined(
      {"--steps", "39", "--restart", "at61.h5", "--print", "n", "x", "turn", "tally", "s", "q"},
      watches("part")));
  EXPECT_EQ(parted, whole);
  EXPECT_EQ(scratch.read("part.tsv"), scratch.read("whole.tsv"));
  EXPECT_THAT(scratch.read("whole.tsv"), StartsWith("time\tx\tturn\ttally\ttrail\n0\t1.0\t"));
  test::Outcome series = test::run_python(R"(
import h5py
a, b = h5py.File('whole.h5')['g'], h5py.File('part.h5')['g']
print(a['time'][:].tolist() == b['time'][:].tolist(), (a['x'][:] == b['x'][:]).all(),
      (a['wave'][:] == b['wave'][:]).all(), a['wave'].shape)
)",
                                          {.folder = scratch.folder()});
  EXPECT_EQ(series.out, "True True True (11, 4)\n") << series.err;
  test::Outcome checkpoint = test::run_python(R"(
import h5py
f = h5py.File('at61.h5')
print('sorvel' in f, f['sorvel/stop'].asstr()[()], f['n'][()], f['x'][()] > 1.0)
)",
                                              {.folder = scratch.folder()});
  EXPECT_EQ(checkpoint.out, "True steps 31 True\n") << checkpoint.err;
}

TEST(Run, ARestartTakesANewValueOnlyForADurablePortThatNoUpdateWrites) {
  test::Scratch scratch;
  scratch.write("r.sorv",
                "port rate = 1\nstate n = 0\nevery none while n < 10 { n <- n + rate }\n"
                "main = [rate, n]\n");
  auto run = [&](const Words& words) {
    return run_sorvel(joined({"run", "r.sorv", "--format", "literal"}, words),
                      {.folder = scratch.folder()});
  };
  EXPECT_EQ(run({"--steps", "2", "--checkpoint", "stop", "r.h5"}).out, "[1, 2]\n");
  test::Outcome rate = run({"--restart", "r.h5", "--set", "rate=3", "--steps", "1"});
  EXPECT_EQ(rate.out, "[3, 5]\n");
  EXPECT_EQ(rate.err,
            "sorvel: `rate` keeps the value that was set, in place of the checkpoint's\n");
  test::Outcome state = run({"--restart", "r.h5", "--set", "n=7", "--steps", "1"});
  EXPECT_EQ(state.out, "[1, 3]\n");
  EXPECT_THAT(state.err, StartsWith("sorvel: `n` goes on from the checkpoint"));

  scratch.write("r.sorv", "port rate = 1\nstate extra = 0\nmain = [rate, extra]\n");
  test::Outcome edited = run({"--restart", "r.h5"});
  EXPECT_EQ(edited.out, "[1, 0]\n");
  EXPECT_THAT(edited.err, AllOf(HasSubstr("was taken of another text of `r.sorv`"),
                                HasSubstr("holds `n`, which is no port of `r.sorv`"),
                                HasSubstr("`extra` is not in the checkpoint")));

  // The warning names the document that the checkpoint was taken of, not the one that runs.
  scratch.write("other.sorv", "port rate = 1\nmain = rate\n");
  test::Outcome other =
      run_sorvel({"run", "other.sorv", "--restart", "r.h5"}, {.folder = scratch.folder()});
  EXPECT_THAT(other.err, HasSubstr("`r.h5` was taken of another text of `r.sorv` or"));
}

TEST(Run, ARestartRefusesACheckpointThatIsDamagedOrOfAnotherBox) {
  test::Scratch scratch;
  auto document = [&](int sites) {
    scratch.write("u.sorv", base::format("state u = for i in 0..{} {{ 1.0 * i }}\nstate n = 0\n"
                                         "every none while n < 2 {{ n <- n + 1\n u <- 2.0 * u }}\n"
                                         "main = sum(u)\n",
                                         sites));
  };
  auto run = [&](const Words& words) {
    return run_sorvel(joined({"run", "u.sorv"}, words), {.folder = scratch.folder()});
  };
  auto python = [&](std::string_view script) {
    test::Outcome outcome = test::run_python(
        base::format("import h5py, json, numpy as np\n{}", script), {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  };
  document(5);
  ASSERT_EQ(run({"--checkpoint", "stop", "five.h5"}).status, 0);
  document(200);
  ASSERT_EQ(run({"--checkpoint", "stop", "c.h5"}).status, 0);
  python(R"(
import shutil
for name in 'flipped', 'old':
    shutil.copy('c.h5', name + '.h5')
with h5py.File('flipped.h5') as f: at = f['u'].id.get_offset() + 8 * 3 + 7
with open('flipped.h5', 'r+b') as f:
    f.seek(at)
    byte = f.read(1)[0]
    f.seek(at)
    f.write(bytes([byte ^ 0x40]))
with h5py.File('old.h5', 'r+') as f:
    kinds = json.loads(f['sorvel/kinds'][()])
    for port in kinds['ports']: del port['sha256']
    del f['sorvel/kinds']
    f['sorvel/kinds'] = np.bytes_(json.dumps(kinds))
)");

  test::Outcome flipped = run({"--restart", "flipped.h5"});
  EXPECT_EQ(flipped.status, 1);
  EXPECT_THAT(flipped.err, EndsWith("sorvel: flipped.h5: the port `u`: its data do not match the "
                                    "checksum that was written with them — the file has been "
                                    "damaged since\n"));
  test::Outcome five = run({"--restart", "five.h5"});
  EXPECT_EQ(five.status, 1);
  EXPECT_THAT(five.err, EndsWith("sorvel: the checkpoint `five.h5` does not fit this document: "
                                 "`u` lies over the box 5, where the document's `u` lies over "
                                 "200\n"));
  test::Outcome old = run({"--restart", "old.h5", "--steps", "0"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(old.out, run({"--restart", "c.h5", "--steps", "0"}).out);
  EXPECT_THAT(old.err, HasSubstr("the checkpoint `old.h5` holds no checksum of its data"));
}

TEST(Run, WatchesRefuseWhatTheyCannotWriteBeforeTheFirstStep) {
  test::Scratch scratch;
  std::string doc = scratch.write("w.sorv", "state t = 0\nevery none { t <- t + 1 }\nmain = t\n");
  struct Case {
    Words watch;
    std::string err;
  };
  const Case cases[] = {
      {{"--watch", "1", "x.txt", "t"}, "the watch `x.txt`: a watch writes to `-`"},
      {{"--watch", "-1", "x.tsv", "t"}, "the watch `x.tsv`: a cadence is a finite number"},
      {{"--watch", "q:1", "x.tsv", "t"}, "the watch `x.tsv`: `q` is not a port"},
      {{"--watch", "1", "x.tsv", "nope"}, "the watch `x.tsv`: `nope` is no binding"},
      {{"--watch", "1", "x.h5", "t", "t"}, "the watch `x.h5`: an HDF5 group holds one member"},
      {{"--watch", "1", "x.jsonl", "t", "t"}, "the watch `x.jsonl`: a row names each column once"},
      {{"--watch", "1", "x.tsv"}, "`--watch` takes `[CLOCK:]CADENCE OUT NAME…`"},
      {{"--checkpoint", "often", "c.h5"}, "`--checkpoint often`: the timing is"},
      {{"--checkpoint", "1", "w.sorv/c.h5"}, "the checkpoint `w.sorv/c.h5`: "},
      {{"--checkpoint", "stop", "/proc/c.h5"}, "the checkpoint `/proc/c.h5`: "},
      {{"--report", "/proc/r.json"}, "the report `/proc/r.json`: "},
      {{"--watch", "1", "fifo.tsv", "t"}, "the watch `fifo.tsv`: it is a FIFO, which would hold"},
      {{"--restart", "w.sorv"}, "`w.sorv` is not a checkpoint: a checkpoint is an HDF5 file"},
  };
  ASSERT_EQ(mkfifo(scratch.path("fifo.tsv").c_str(), 0600), 0);
  for (const Case& bad : cases) {
    test::Outcome outcome =
        run_sorvel(joined({"run", doc, "--steps", "3"}, bad.watch), {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "") << "refused before the first step: " << bad.watch[1];
    EXPECT_THAT(outcome.err, StartsWith("sorvel: " + bad.err)) << bad.watch[1];
  }
  scratch.write("keep.tsv", "t\n1\n");
  EXPECT_EQ(run_sorvel({"run", doc, "--watch", "1", "keep.tsv", "t", "--watch", "1", "x.txt", "t"},
                       {.folder = scratch.folder()})
                .status,
            1);
  EXPECT_EQ(scratch.read("keep.tsv"), "t\n1\n");
  EXPECT_EQ(run_sorvel({"run", doc, "--steps", "3", "--watch", "t:0", "-", "t", "--format", "tsv"},
                       {.folder = scratch.folder()})
                .out,
            "0\t0\n1\t1\n2\t2\n3\t3\n3\n");
}

TEST(Run, WatchesShareASeriesFileAndAProductFileHoldsOneTick) {
  test::Scratch scratch;
  scratch.write("w.sorv", "state t = 0\nevery none { t <- t + 1 }\nmain = t\n");
  test::Outcome run =
      run_sorvel({"run", "w.sorv", "--steps", "3", "--watch", "t:1", "x.h5:a", "t", "--watch",
                  "t:2", "x.h5:b/c", "t", "--watch", "t:1", "out/p{}.h5", "t"},
                 {.folder = scratch.folder()});
  EXPECT_EQ(run.status, 0) << run.err;
  test::Outcome read = test::run_python(R"(
import h5py
x, p = h5py.File('x.h5'), h5py.File('out/p00002.h5')
print(x['a/t'][:].tolist(), x['b/c/t'][:].tolist(), x['b/c/time'][:].tolist(), p['t'][()])
watches = p['sorvel/watches']
print([(int(watches[w]['count'][()]), int(watches[w]['rows'][()])) for w in sorted(watches)])
)",
                                        {.folder = scratch.folder()});
  // A product file states every watch as it stands at its tick, itself counted.
  EXPECT_EQ(read.out, "[0, 1, 2, 3] [0, 2] [0.0, 2.0] 2\n[(3, 3), (2, 2), (3, 0)]\n") << read.err;
}

TEST(Run, CtrlCStopsAtACommitAndTheStopCheckpointRestarts) {
  test::Scratch scratch;
  scratch.write("n.sorv", "state n = 0\nevery none { n <- n + 1 }\nmain = n\n");
  test::Outcome stopped = test::run_python("sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import signal, subprocess, time
run = subprocess.Popen([sorvel, 'run', 'n.sorv', '--checkpoint', 'stop', 'n.h5'],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
def catches_interrupt():
    with open(f'/proc/{run.pid}/status') as status:
        caught = next(line for line in status if line.startswith('SigCgt:')).split()[1]
    return int(caught, 16) & (1 << (signal.SIGINT - 1))
# A signal that comes before the run catches it would end the process at once.
while not catches_interrupt():
    time.sleep(0.01)
time.sleep(0.2)
run.send_signal(signal.SIGINT)
out, err = run.communicate()
print(run.returncode, out.strip(), err.strip().startswith('sorvel: interrupted after ' + out.strip()))
)",
                                           {.folder = scratch.folder()});
  std::vector<std::string_view> words = base::words(stopped.out);
  ASSERT_EQ(words.size(), 3U) << stopped.out << stopped.err;
  EXPECT_EQ(words[0], "1");
  EXPECT_EQ(words[2], "True");
  test::Outcome resumed = run_sorvel({"run", "n.sorv", "--restart", "n.h5", "--steps", "1"},
                                     {.folder = scratch.folder()});
  EXPECT_EQ(resumed.out, std::to_string(*base::parse_int(words[1]) + 1) + "\n") << resumed.err;
}

TEST(Run, ARunKilledAfterItsFirstCheckpointLeavesOneThatRestarts) {
  test::Scratch scratch;
  scratch.write(
      "k.sorv",
      "state u = for i in 0..2000 { 1.0 * i }\nevery none { u <- u + 1.0 }\nmain = u[0]\n");
  test::Outcome killed = test::run_python("sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import os, signal, subprocess, time
run = subprocess.Popen([sorvel, 'run', 'k.sorv', '--checkpoint', '0', 'k.h5'])
while not os.path.exists('k.h5'):
    time.sleep(0.001)
time.sleep(0.05)
run.send_signal(signal.SIGKILL)
print(run.wait())
)",
                                          {.folder = scratch.folder()});
  EXPECT_EQ(killed.out, "-9\n") << killed.err;
  test::Outcome resumed = run_sorvel({"run", "k.sorv", "--restart", "k.h5", "--steps", "1"},
                                     {.folder = scratch.folder()});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
}

TEST(Run, ARunKilledMidwayLeavesWholeSeriesFilesAndItsRestartKeepsTheCheckpointsRows) {
  test::Scratch scratch;
  scratch.write("n.sorv", "state n = 0\nevery none { n <- n + 1 }\nmain = n\n");
  Words watched{"--watch", "n:1", "s.h5:g", "n", "--checkpoint", "n:1000", "k.h5"};
  test::Outcome killed = test::run_python("sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import h5py, os, signal, subprocess, time
run = subprocess.Popen([sorvel, 'run', 'n.sorv', '--watch', 'n:1', 's.h5:g', 'n',
                        '--checkpoint', 'n:1000', 'k.h5'])
# A writing waits nineteen times as long as the last took, and a sync can take seconds on a busy disk.
deadline = time.monotonic() + 120
while not os.path.exists('s.h5') and time.monotonic() < deadline:
    time.sleep(0.001)
first = os.stat('s.h5').st_mtime_ns
while os.stat('s.h5').st_mtime_ns == first and time.monotonic() < deadline:
    time.sleep(0.01)
run.send_signal(signal.SIGKILL)
print(run.wait())
g = h5py.File('s.h5')['g']
rows = len(g['time'])
print(rows > 1, (g['time'][:] == range(rows)).all(), (g['n'][:] == g['time'][:]).all())
)",
                                          {.folder = scratch.folder()});
  EXPECT_EQ(killed.out, "-9\nTrue True True\n") << killed.err;

  test::Outcome resumed = run_sorvel(
      joined({"run", "n.sorv", "--restart", "k.h5", "--steps", "10", "--format", "literal"},
             watched),
      {.folder = scratch.folder()});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  test::Outcome series = test::run_python(R"(
import h5py
g = h5py.File('s.h5')['g']
print((g['time'][:] == range(len(g['time']))).all(), (g['n'][:] == g['time'][:]).all(),
      len(g['time']) - 1)
)",
                                          {.folder = scratch.folder()});
  EXPECT_EQ(series.out, "True True " + resumed.out) << series.err;
}

TEST(Run, TicksOfACheckpointGoOnAfterARestart) {
  test::Scratch scratch;
  const char* doc = "state n = 0\nstate x = 0.5\nevery none { n <- n + 1\n x <- x * 1.5 }\n";
  scratch.write("whole/n.sorv", doc);
  scratch.write("part/n.sorv", doc);
  auto run = [&](std::string_view folder, const Words& words) {
    Words watched{"--watch", "n:7", "s.h5", "x", "--checkpoint", "n:20", "c{}.h5"};
    test::Outcome outcome = run_sorvel(joined(joined({"run", "n.sorv"}, words), watched),
                                       {.folder = scratch.path(folder)});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  };
  run("whole", {"--steps", "100"});
  run("part", {"--steps", "60"});
  run("part", {"--steps", "40", "--restart", "c00003.h5"});
  test::Outcome same = test::run_python(R"(
import h5py, numpy, os
def datasets(path):
    found = {}
    def take(name, item):
        if isinstance(item, h5py.Dataset) and name != 'sorvel/time':
            found[name] = item[()]
    h5py.File(path).visititems(take)
    return found
names = sorted(name for name in os.listdir('whole') if name.endswith('.h5'))
print(names == sorted(name for name in os.listdir('part') if name.endswith('.h5')), names[-2:])
for name in names:
    whole, part = datasets('whole/' + name), datasets('part/' + name)
    if whole.keys() != part.keys() or not all(numpy.array_equal(whole[k], part[k]) for k in whole):
        print(name, 'differs')
print(datasets('whole/c00005.h5')['sorvel/watches/1/count'])
)",
                                        {.folder = scratch.folder()});
  EXPECT_EQ(same.out, "True ['c00005.h5', 's.h5']\n6\n") << same.err;

  const std::pair<Words, std::string> changed[] = {
      {{"--watch", "n:7", "s.h5", "n", "--checkpoint", "n:20", "c{}.h5"},
       "the watch `s.h5` went on from the checkpoint as `n:7.0 x`, and is now `n:7.0 n` — a "
       "restarted watch keeps its clock, cadence and names"},
      {{"--watch", "n:7", "s.h5", "x", "--checkpoint", "n:10", "c{}.h5"},
       "the checkpoint `c{}.h5` went on from the checkpoint as `n:20.0`, and is now `n:10.0` — a "
       "restarted checkpoint keeps its clock and cadence"},
  };
  for (const auto& [words, refusal] : changed) {
    test::Outcome outcome =
        run_sorvel(joined({"run", "n.sorv", "--steps", "1", "--restart", "c00003.h5"}, words),
                   {.folder = scratch.path("part")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, StartsWith("sorvel: " + refusal));
  }
}

TEST(Run, AFullDiskFailsTheRunOnceAndLeavesEachFileAsItWasLastWritten) {
  test::Scratch scratch;
  std::string doc = scratch.write(
      "big.sorv",
      "state u = for i in 0..4000 { 1.0 * i }\nevery none { u <- u + 1.0 }\nmain = u[0]\n");
  std::string checkpoint = scratch.path("c.h5");
  ASSERT_EQ(run_sorvel({"run", doc, "--steps", "2", "--checkpoint", "stop", checkpoint}).status, 0);
  test::Outcome full = test::run({"sh", "-c", "trap '' XFSZ; ulimit -f 40; exec \"$@\"", "sh",
                                  test::build_path("bin/sorvel"), "run", doc, "--steps", "5",
                                  "--checkpoint", "0", checkpoint});
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, StartsWith("sorvel: the checkpoint `" + checkpoint + "`: "));
  EXPECT_EQ(run_sorvel({"run", doc, "--restart", checkpoint, "--steps", "1"}).out, "3.0\n");

  scratch.write("n.sorv", "state n = 0\nevery none { n <- n + 1 }\nmain = n\n");
  test::Outcome series =
      test::run({"sh", "-c", "cd \"$0\"; trap '' XFSZ; ulimit -f 40; exec \"$@\"", scratch.folder(),
                 test::build_path("bin/sorvel"), "run", "n.sorv", "--steps", "100000", "--watch",
                 "n:1", "s.h5", "n"});
  EXPECT_EQ(series.status, 1);
  EXPECT_THAT(series.err, StartsWith("sorvel: the watch `s.h5`: writing s.h5: "));
  EXPECT_EQ(std::ranges::count(series.err, '\n'), 1) << series.err;
  test::Outcome kept = test::run_python(R"(
import h5py
f = h5py.File('s.h5')
print((f['time'][:] == range(len(f['time']))).all(), (f['n'][:] == f['time'][:]).all())
)",
                                        {.folder = scratch.folder()});
  EXPECT_EQ(kept.out, "True True\n") << kept.err;
}

TEST(Run, TheReportAndTheAccountOffATerminal) {
  test::Scratch scratch;
  std::string doc =
      scratch.write("c.sorv", "state n = 0\nevery none while n < 5 { n <- n + 1 }\nmain = n\n");
  test::Outcome run =
      run_sorvel({"run", doc, "--report", scratch.path("r/r.json"), "--show", "summary"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string rule;
  for (int column = 0; column < 100; ++column) rule += "─";
  EXPECT_THAT(run.err, HasSubstr("\n" + rule + "\n")) << run.err;
  EXPECT_THAT(run.err, EndsWith("\nno compiled kernel calls recorded\n"));
  test::Outcome report = test::run_python(R"(
import json
updates = json.load(open('r/r.json'))['updates']
print(updates[0]['committed_steps'], updates[0]['line'])
)",
                                          {.folder = scratch.folder()});
  EXPECT_EQ(report.out, "5 2\n") << report.err;
}

TEST(Run, AnUpdateThatTheEvaluatorStepsSaysSoOnceAndWhy) {
  test::Scratch scratch;
  // No kernel holds a range; and a kernel divides ahead of a loop that never runs.
  std::string doc = scratch.write("e.sorv", R"(port zero = 0
state n = 0
state v = 0
state r = 0..2
every none { v <- reduce a := 0 for i in 0..n { a + div(7, zero) } }
every none { r <- 0..5 }
main = v
)");
  test::Outcome run = run_sorvel({"run", doc, "--steps", "6"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "sorvel: the update on line 5: its kernel stops where the evaluator goes on, so the "
            "evaluator steps it — `div`, `mod` and a division in ℤ must take a nonzero divisor\n"
            "sorvel: the update on line 6: no kernel takes it, so the evaluator steps it — a range "
            "states a loop's domain rather than a quantity, and this cone reads one as a value — a "
            "kernel computes with the sites a range names, so write the header or the subscript "
            "that reads them\n");
}

TEST(Run, StepsTakenInOneCallEndAsStepsWatchedOneByOne) {
  // A watch of every commit keeps each step apart, as it was before a lone update could take many
  // steps in one call of its kernel: the answers, the failures and the counts must not differ.
  test::Scratch scratch;
  const std::pair<std::string_view, Words> cases[] = {
      {"state x = 1.0\nstate y = 1.0\nstate z = 1.0\nevery none {\n"
       "  x <- x + 0.01 * (10.0 * (y - x))\n  y <- y + 0.01 * (x * (28.0 - z) - y)\n"
       "  z <- z + 0.01 * (x * y - 8.0 / 3.0 * z)\n}\nmain = [x, y, z]\n",
       {"--steps", "3000"}},
      // A state of a vector, complex or product fiber takes them as Real states do.
      {"state p = vec(1.0, 1.0, 1.0)\nevery none {\n  p <- p + 0.01 * vec(10.0 * ((1 of p) - (0 of "
       "p)),\n    (0 of p) * (28.0 - (2 of p)) - (1 of p), (0 of p) * (1 of p) - 8.0 / 3.0 * (2 of "
       "p))\n}\nmain = p\n",
       {"--steps", "3000"}},
      {"state z = complex(0.1, 0.2)\nevery none { z <- z * z * 0.5 + complex(0.3, 0.1) }\n"
       "main = z\n",
       {"--steps", "2000"}},
      {"state s = (x: 1.0, k: 0)\nwhile (k of s) < 900 { s <- (x: (x of s) * 1.001, k: (k of s) + "
       "1) }\nmain = s\n",
       {}},
      {"state x = 0\nevery none { x <- min(x + 1, 500) }\nmain = x\n", {}},
      {"state n = 0\nwhile n < 700 { n <- n + 1 }\nmain = n\n", {}},
      {"state x = 0.0\nstate n = 1\nevery none {\n  x <- x + 1.0\n  n <- n * 3\n}\n"
       "main = [x, n]\n",
       {}},
      {"state u = for i in 0..4 { 1.0 * i }\n"
       "every none { u <- for i in space(u) { u[i] + 1.0 } }\nmain = sum(u)\n",
       {"--steps", "300"}},
      {"state u = for i in 0..4 { 1.0 * i }\nevery none { u <- for i in 0..4 { 0.5 * u[i] + 1.0 } "
       "}\n"
       "main = u\n",
       {"--steps", "300"}},
      {"state u = for i in 0..4 { 1 + i }\nevery none { u <- for i in 0..4 { 3 * u[i] } }\n"
       "main = u\n",
       {}},
  };
  auto run = [&](std::string_view source, const Words& words) {
    test::Outcome outcome =
        run_sorvel(joined({"run", "-", "--format", "json", "--report", "r.json"}, words),
                   {.input = std::string(source), .folder = scratch.folder()});
    test::Outcome report = test::run_python(
        "import json\nprint(json.load(open('r.json'))['updates'][0]['committed_steps'])",
        {.folder = scratch.folder()});
    return base::format("{} {} {} {}", outcome.status, outcome.out, outcome.err, report.out);
  };
  for (const auto& [source, steps] : cases) {
    for (std::string_view engine : {"auto", "bytecode", "wasm"}) {
      Words words = joined(steps, {"--strategy", base::format("engine={}", engine)});
      std::string apart = run(source, joined(words, {"--watch", "0", "w.tsv", "main"}));
      EXPECT_EQ(run(source, words), apart) << source << engine;
    }
  }
  // A checkpoint at the stop of such steps goes on as the whole run does.
  std::string_view lorenz = cases[0].first;
  for (std::string_view engine : {"bytecode", "wasm"}) {
    Words strategy = {"--strategy", base::format("engine={}", engine)};
    auto run_on = [&](const Words& words) {
      return run_sorvel(joined(joined({"run", "-", "--format", "json"}, strategy), words),
                        {.input = std::string(lorenz), .folder = scratch.folder()})
          .out;
    };
    std::string whole = run_on({"--steps", "3000"});
    run_on({"--steps", "1700", "--checkpoint", "stop", "c.h5"});
    EXPECT_EQ(run_on({"--steps", "1300", "--restart", "c.h5"}), whole) << engine;
  }
}

TEST(Run, OnlyTheProfileCountsTheDocumentsOwnBindings) {
  test::Scratch scratch;
  std::string doc = scratch.write(
      "p.sorv",
      "state n = 0\nevery none while n < 9 { n <- n + 1 }\ntwice = n * 2\nmain = twice\n");
  auto profiled = [&](const char* level) {
    test::Outcome run = run_sorvel(
        {"run", doc, "--until", "n=5", "--show", level, "--report", scratch.path("r.json")});
    EXPECT_EQ(run.status, 0) << run.err;
    test::Outcome report = test::run_python(R"(
import json
print(' '.join(s['symbol'] for s in json.load(open('r.json'))['symbols']))
)",
                                            {.folder = scratch.folder()});
    return std::pair(run.err.contains("\nsymbols\n"), report.out);
  };
  EXPECT_EQ(profiled("profile"), std::pair(true, std::string("n twice main\n")));
  EXPECT_EQ(profiled("detail"), std::pair(false, std::string("\n")));
}

TEST(Run, FigureSinksDrawTheWatchedView) {
  test::Scratch scratch;
  std::string doc = scratch.write("f.sorv", "main = block { text(\"hi\") }\n");
  test::Outcome raw =
      run_sorvel({"run", doc, "--watch", "stop", "-.rgba", "main", "--size", "6x5"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out.size(), 6U * 5 * 4);
  EXPECT_EQ(run_sorvel({"run", doc, "--watch", "0", scratch.path("out/f{}.png"), "main"}).status,
            0);
  EXPECT_THAT(scratch.read("out/f00000.png"), StartsWith("\x89PNG"));
  EXPECT_THAT(run_sorvel({"run", doc, "--size", "0x5"}).err, HasSubstr("`0x5` is no `WxH`"));
}

TEST(Run, ACheckpointWrittenUnderOneEngineRestartsUnderAnother) {
  // A glider on a torus never settles, so every step changes the field, the Int and the Bool.
  constexpr std::string_view glider = R"(n = 10
state cells = for (i, j) in [n, n] {
  if (i == 0 and j == 1) or (i == 1 and j == 2) or (i == 2 and j <= 2) then 1 else 0
}
state turn = 0
state moved = false
around(i, j) = cells[mod(i - 1, n), mod(j - 1, n)] + cells[mod(i - 1, n), j]
  + cells[mod(i - 1, n), mod(j + 1, n)] + cells[i, mod(j - 1, n)] + cells[i, mod(j + 1, n)]
  + cells[mod(i + 1, n), mod(j - 1, n)] + cells[mod(i + 1, n), j] + cells[mod(i + 1, n), mod(j + 1, n)]
every none {
  cells <- for (i, j) in [n, n] {
    k := around(i, j)
    if k == 3 or (k == 2 and cells[i, j] == 1) then 1 else 0
  }
  moved <- cells[0, 1] == 0
  turn <- turn + 1
}
main = [turn, moved, sum(for (i, j) in [n, n] { cells[i, j] * (i * n + j) })]
)";
  // The device computes Reals at f32, so this one is left to the engines that keep f64.
  constexpr std::string_view plate = R"(n = 12
state u = for (i, j) in [n, n] { sin(0.5 * i) * cos(0.3 * j) }
state t = 0.0
every none {
  u <- for (i, j) in [n, n] {
    0.5 * u[i, j] + 0.125 * (u[mod(i - 1, n), j] + u[mod(i + 1, n), j] + u[i, mod(j - 1, n)]
      + u[i, mod(j + 1, n)])
  }
  t <- t + 0.1
}
main = [t, sum(u), u[3, 4]]
)";
  struct Case {
    std::string_view document;
    std::string first;
    std::string then;
  };
  const Case cases[] = {
      {glider, "interpret", "device"},   {glider, "device", "wasm"},   {glider, "wasm", "bytecode"},
      {glider, "bytecode", "interpret"}, {plate, "interpret", "wasm"}, {plate, "wasm", "bytecode"},
      {plate, "bytecode", "interpret"},
  };
  test::Scratch scratch;
  for (const Case& run : cases) {
    std::string doc = scratch.write("e.sorv", run.document);
    auto steps = [&](std::string_view engine, const Words& words) {
      test::Outcome outcome = run_sorvel(joined({"run", doc, "--format", "literal", "--strategy",
                                                 base::format("engine={}", engine)},
                                                words),
                                         {.folder = scratch.folder()});
      EXPECT_EQ(outcome.status, 0) << engine << ": " << outcome.err;
      EXPECT_EQ(outcome.err, "") << engine;
      return outcome.out;
    };
    std::string whole = steps("interpret", {"--steps", "30"});
    steps(run.first, {"--steps", "13", "--checkpoint", "stop", "c.h5"});
    EXPECT_EQ(steps(run.then, {"--restart", "c.h5", "--steps", "17"}), whole)
        << run.first << " then " << run.then;
  }
}

TEST(Set, WritesDurablePortsAndNothingElse) {
  test::Scratch scratch;
  std::string text = "port k = 1.0   # the rate\nstate t = 0\nport name = \"a\"\nmain = k\n";
  std::string doc = scratch.write("s.sorv", text);
  EXPECT_EQ(run_sorvel({"set", doc, "k=2", "name=b c"}).status, 0);
  EXPECT_EQ(scratch.read("s.sorv"),
            "port k = 2.0   # the rate\nstate t = 0\nport name = \"b c\"\nmain = k\n");
  for (Words words : {Words{"k=3", "t=1"}, Words{"k=3", "z=1"}, Words{"k=(("}, Words{"k=\"x\""},
                      Words{"k=[1.0]"}}) {
    test::Outcome refused = run_sorvel(joined({"set", doc}, words));
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, StartsWith("sorvel: `")) << words.back();
  }
  EXPECT_THAT(run_sorvel({"set", doc, "k=vec(1.0, 2.0)"}).err,
              HasSubstr("`k` holds Real and the value given is Vector<Real, 2>"));
  EXPECT_EQ(scratch.read("s.sorv"),
            "port k = 2.0   # the rate\nstate t = 0\nport name = \"b c\"\nmain = k\n");
}

// A port stated as a Map or a List holds a value given from outside as it holds its initial value,
// to every depth, so that `--set` and `sorvel set` refuse one whose contents do not fit, naming
// the way to what does not.
TEST(Set, AValueForAPortStatedAsAMapOrAListIsHeldToItsContents) {
  constexpr std::string_view source =
      "port m: Map<Str, Real> = { a: 1.0 }\nport l: List<List<Real>> = [[1.0]]\nmain = [m, l]\n";
  const std::pair<std::string, std::string> fits[] = {
      {"m={ a: 2 }", "[{a: 2.0}, [[1.0]]]\n"},
      {"l=[[2], [3.5]]", "[{a: 1.0}, [[2.0], [3.5]]]\n"},
  };
  for (const auto& [word, printed] : fits) {
    test::Outcome outcome = run_sorvel({"run", "-", "--set", word, "--format", "literal"},
                                       {.input = std::string(source)});
    EXPECT_EQ(outcome.status, 0) << word << outcome.err;
    EXPECT_EQ(outcome.out, printed) << word;
  }
  const std::pair<std::string, std::string> refused[] = {
      {"m={ a: \"x\" }",
       "line 1: the override for `m`: `m`: expected `Map<Str, Real>`, got a Map whose member `a` "
       "is a Str (a stated fiber describes what one site holds, and a Str states none); the fiber "
       "is stated at line 1"},
      {"l=[[1.0], [true]]",
       "line 2: the override for `l`: `l`: expected `List<List<Real>>`, got a List whose item 1 is "
       "a List whose item 0 is a Bool (leaf 0 of `Real` is Real and the value's is Bool); the "
       "fiber is stated at line 2"},
      {"l=[1.0]",
       "line 2: the override for `l`: `l`: expected `List<List<Real>>`, got a List whose item 0 is "
       "a Real (`List<Real>` is stated there); the fiber is stated at line 2"},
  };
  test::Scratch scratch;
  std::string doc = scratch.write("s.sorv", std::string(source));
  for (const auto& [word, refusal] : refused) {
    test::Outcome run = run_sorvel({"run", doc, "--set", word});
    EXPECT_EQ(run.status, 1) << word;
    EXPECT_EQ(run.err, "sorvel: " + refusal + "\n") << word;
    test::Outcome saving = run_sorvel({"set", doc, word});
    EXPECT_EQ(saving.status, 1) << word;
    EXPECT_EQ(saving.err, "sorvel: " + refusal + "\n") << word;
  }
  EXPECT_EQ(scratch.read("s.sorv"), source);
  ASSERT_EQ(run_sorvel({"set", doc, "m={ a: 2 }", "l=[[2], [3.5]]"}).status, 0);
  EXPECT_EQ(scratch.read("s.sorv"),
            "port m: Map<Str, Real> = {a: 2.0}\nport l: List<List<Real>> = [[2.0], [3.5]]\n"
            "main = [m, l]\n");
}

}  // namespace
}  // namespace sorvel_cli
