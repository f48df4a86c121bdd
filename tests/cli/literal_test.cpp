// What `--format literal` spells reads back to the same value, as a line of the document and as a
// value given from outside.
#include <gmock/gmock.h>

#include "base/format.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using test::run_sorvel;
using testing::HasSubstr;
using testing::StartsWith;

constexpr std::string_view fibers =
    "fiber Body = (mass: Real, vel: Vector<Real, 2>)\n"
    "fiber Shape = (A: Real | B: Vector<Real, 2>)\n"
    "fiber Move<k> = (Step: Vector<Real, k> | Rest: Real)\n"
    "fiber Instant = affine Real\n";

/// The one line that `--print x` writes of `x`, without its name.
std::string printed(const std::string& doc, std::vector<std::string> words) {
  words.insert(words.begin(), {"run", "-"});
  test::Outcome outcome = run_sorvel(words, {.input = doc});
  EXPECT_EQ(outcome.status, 0) << doc << outcome.err;
  std::string_view out = outcome.out;
  if (std::size_t equals = out.find(" = "); equals != std::string_view::npos)
    out.remove_prefix(equals + 3);
  if (out.ends_with('\n')) out.remove_suffix(1);
  return std::string(out);
}

TEST(Literals, ReadBackToTheSameValue) {
  // A value may be held at the fiber its binding states, as a generic sum at a width above the
  // lowest that holds its payload; a value given from outside for a port of that fiber is read
  // there, whether the port states it, states the generic bare or states nothing. Saved into the
  // port's line, where the literal alone would read at another width, the head states the width;
  // a head that states the generic bare cannot, and the save is refused.
  struct Case {
    std::string_view value;
    std::string_view stated = "";
    std::string_view port_stated = "";
    bool is_saved = true;
  };
  const Case cases[] = {
      {"Shape(A: -0.0)"},
      {"Shape(B: vec(1.0, 2.0))"},
      {"Move(Step: vec(1.0, 2.0, 3.0))"},
      {"Move(Rest: 2.5)"},
      {"Body(2.0, vec(1e-7, 1e21))"},
      {"(a: -9223372036854775807 - 1, b: (c: 0.1 + 0.2))"},
      {"Instant(3.0)"},
      {"vec(1.0, 2.0, 3.0)"},
      {"complex(-0.0, 5e-324)"},
      {"array([complex(1.0, -1.0), complex(0.0, 2.0)])"},
      {"(2, -3)"},
      {"extent(2, 3)"},
      {"rot(0.5)"},
      {"{ a: [1, 2.5], (\"b \\\"c\\\"\"): {}, d: none }"},
      {"[Shape(A: 1.0), [], 9223372036854775807, -2 / 7, true, 0..=3]"},
      {"\"a\\nb\\t\\\"c\\\"\\\\ \\u{1b}[2J \\u{7f}\""},
      {"-0.0"},
      {"1.2345678901234568e20"},
      {"Move(Rest: 2.5)", ": Move<3>"},
      {"Move(Rest: 2.5)", ": Move<3>", ": Move<3>"},
      {"Move(Rest: 2.5)", ": Move<3>", ": Move", false},
      {"Move(Step: vec(1.0, 2.0, 3.0))", "", ": Move"},
  };
  for (const auto& [value, stated, port_stated, is_saved] : cases) {
    std::string doc =
        base::format("{}x{} = {}\nport p{} = x\n", fibers, stated, value, port_stated);
    std::string spelled = printed(doc, {"--print", "x", "--format", "literal"});
    std::string as_json = printed(doc, {"--print", "x", "--format", "json"});

    std::string line = base::format("{}x{} = {}\n", fibers, stated, spelled);
    EXPECT_EQ(printed(line, {"--print", "x", "--format", "literal"}), spelled) << value;
    EXPECT_EQ(printed(line, {"--print", "x", "--format", "json"}), as_json) << value;
    std::string set = "p=" + spelled;
    EXPECT_EQ(printed(doc, {"--set", set, "--print", "p", "--format", "literal"}), spelled)
        << value;
    std::string held = printed(doc, {"--print", "p", "--format", "json"});
    EXPECT_EQ(printed(doc, {"--set", set, "--print", "p", "--format", "json"}), held) << value;

    test::Scratch scratch;
    std::string path = scratch.write("s.sorv", doc);
    test::Outcome saving = run_sorvel({"set", path, set});
    if (!is_saved) {
      EXPECT_EQ(saving.status, 1) << value;
      EXPECT_THAT(saving.err, HasSubstr("changes nothing; state the port's fiber in its head, as "
                                        "`port p: Move<3> = …`"))
          << value;
      EXPECT_EQ(scratch.read("s.sorv"), doc) << value;
      continue;
    }
    EXPECT_EQ(saving.status, 0) << value << saving.err;
    std::string saved = scratch.read("s.sorv");
    EXPECT_EQ(printed(saved, {"--print", "p", "--format", "json"}), held) << saved;
  }
}

// A value without a literal form is refused in a sentence, never spelled as text that reads as
// another value.
TEST(Literals, AValueWithoutOneIsRefusedInASentence) {
  const std::string_view values[] = {
      "0.0 / 0.0",
      "-1.0 / 0.0",
      "rgb(0.2, 0.4, 0.6)",
      "for i in 0..3 { 1.0 * i }",
      "mat(vec(1.0, 2.0), vec(3.0, 4.0))",
      "[1.0, 1.0 / 0.0]",
  };
  for (std::string_view value : values) {
    test::Outcome outcome = run_sorvel({"run", "-", "--print", "x", "--format", "literal"},
                                       {.input = base::format("x = {}\n", value)});
    EXPECT_EQ(outcome.status, 1) << value;
    EXPECT_EQ(outcome.out, "") << value;
    EXPECT_THAT(outcome.err, StartsWith("sorvel: x: ")) << value;
    EXPECT_THAT(outcome.err, HasSubstr("has no literal spelling")) << value;
  }
}

}  // namespace
}  // namespace sorvel_cli
