#include <gmock/gmock.h>

#include <bit>

#include "base/format.h"
#include "base/text.h"
#include "tests/support/c_compiler.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using testing::HasSubstr;
using testing::Not;

test::Outcome emit(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "emit");
  return test::run_sorvel(arguments, {.input = R"(state x = 1.0
twice = x * 2.0
while x < 2.0 { x <- x + 0.25 }
while x > 9.0 { x <- x - 0.75 }
)"});
}

TEST(Emit, PrintsEachFormAtItsWidth) {
  test::Outcome cone = emit({"c", "-", "twice"});
  EXPECT_EQ(cone.status, 0) << cone.err;
  EXPECT_EQ(test::compile_c(cone.out, {}).err, "");
  EXPECT_THAT(cone.out, HasSubstr("double twice("));
  EXPECT_THAT(emit({"c", "-", "twice", "--single"}).out, HasSubstr("float twice("));

  std::string step = emit({"step", "-", "x", "--line", "4"}).out;
  EXPECT_THAT(step, HasSubstr("7.5"));
  EXPECT_THAT(step, Not(HasSubstr("@compute")));
  EXPECT_THAT(emit({"wgsl", "-", "x", "--line", "3"}).out, HasSubstr("@compute"));
}

TEST(Emit, ACallOfConstantsHasTheProgramsBitsUnderAnOptimisingCompiler) {
  // gcc folds a library function of constants correctly rounded, where the library that the
  // program calls may be an ulp away.
  for (std::string_view call : {"log10(0.1 * pi)", "exp(0.3)", "sin(1.0e22)", "1.1 ^ 0.3"}) {
    std::string source = base::format("state s = 1.0\nv = s * {}\n", call);
    test::Outcome cone = test::run_sorvel({"emit", "c", "-", "v"}, {.input = source});
    test::Outcome answer =
        test::run_sorvel({"run", "-", "--print", "v", "--format", "json"}, {.input = source});
    ASSERT_EQ(cone.status, 0) << cone.err;
    test::Scratch scratch;
    std::string program = cone.out +
                          "#include <stdio.h>\nint main(void) {\n  v_state s = {1.0};\n"
                          "  printf(\"%.17g\\n\", v(&s));\n}\n";
    test::Outcome compiled = test::run(
        {"gcc", "-std=c11", "-O2", scratch.write("v.c", program), "-o", scratch.path("v"), "-lm"});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    std::optional<double> emitted =
        base::parse_real(base::trim(test::run({scratch.path("v")}).out));
    std::string_view printed = base::trim(answer.out);  // {"v": …}
    std::optional<double> evaluated =
        base::parse_real(printed.substr(6, printed.size() > 7 ? printed.size() - 7 : 0));
    ASSERT_TRUE(emitted && evaluated) << answer.out << answer.err;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*emitted), std::bit_cast<std::uint64_t>(*evaluated))
        << call;
  }
}

TEST(Emit, ARefusalIsTheVerbsFailure) {
  test::Outcome ambiguous = emit({"step", "-", "x"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.out, "");
  EXPECT_THAT(ambiguous.err, HasSubstr("stand at line 3 and 4"));
}

}  // namespace
}  // namespace sorvel_cli
