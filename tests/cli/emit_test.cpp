#include <gmock/gmock.h>

#include "tests/support/c_compiler.h"
#include "tests/support/process.h"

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

TEST(Emit, ARefusalIsTheVerbsFailure) {
  test::Outcome ambiguous = emit({"step", "-", "x"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.out, "");
  EXPECT_THAT(ambiguous.err, HasSubstr("stand at line 3 and 4"));
}

}  // namespace
}  // namespace sorvel_cli
