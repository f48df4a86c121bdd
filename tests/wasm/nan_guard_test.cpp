#include "platform/wasm/module/nan_guard.h"

#include <gmock/gmock.h>

#include <string>

#include "base/format.h"
#include "tests/wasm/pass_text.h"

namespace platform::wasm {
namespace {

/// A function of the seven leaves `%x0` to `%x6`, each a `type`, that `body` makes `%r` of.
std::string folding(const std::string& body, const std::string& type = "double") {
  return base::format(
      "define {0} @fold({0} %x0, {0} %x1, {0} %x2, {0} %x3, {0} %x4, {0} %x5, {0} %x6) {{\n"
      "entry:\n"
      "{1}"
      "  ret {0} %r\n"
      "}}\n",
      type, body);
}

/// The largest of the leaves `%x0` to `%x{last}` as a fold makes it: a chain of plain choices
/// `%m`, and beside it a chain `%k` that keeps the first NaN, chosen at the end where it is NaN.
std::string kept_fold(int last, const std::string& type = "double",
                      const std::string& zero = "0.0") {
  std::string body;
  std::string plain = "%x0";
  std::string kept = "%x0";
  for (int at = 1; at <= last; ++at) {
    body += base::format("  %g{0} = fcmp ogt {1} {2}, %x{0}\n", at, type, plain);
    body += base::format("  %m{0} = select {3} %g{0}, {1} {2}, {1} %x{0}\n", at, type, plain,
                         type == "double" ? "i1" : "<4 x i1>");
    body += base::format("  %n{0} = fcmp uno {1} {2}, {3}\n", at, type, kept, zero);
    body += base::format("  %k{0} = select {3} %n{0}, {1} {2}, {1} %x{0}\n", at, type, kept,
                         type == "double" ? "i1" : "<4 x i1>");
    plain = base::format("%m{}", at);
    kept = base::format("%k{}", at);
  }
  body += base::format("  %last = fcmp uno {} {}, {}\n", type, kept, zero);
  body += base::format("  %r = select {0} %last, {1} {2}, {1} {3}\n",
                       type == "double" ? "i1" : "<4 x i1>", type, kept, plain);
  return body;
}

/// The least of the leaves `%x0` to `%x{last}` in the module's own choices: each the first of its
/// two values where that is NaN, and otherwise by the comparison.
std::string own_choices(int last, const std::string& first = "%x0") {
  std::string body;
  std::string so_far = first;
  for (int at = 1; at <= last; ++at) {
    std::string name = at == last ? "%r" : base::format("%c{}", at);
    body += base::format(
        "  %u{0} = fcmp uno double {1}, 0.0\n  %l{0} = fcmp olt double {1}, %x{0}\n"
        "  %e{0} = or i1 %u{0}, %l{0}\n  {2} = select i1 %e{0}, double {1}, double %x{0}\n",
        at, so_far, name);
    so_far = name;
  }
  return body;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST(NanGuard, RunsATreeByItsComparisonsWhereNoLeafIsNanAndAsItWasWhereOneIs) {
  struct Case {
    const char* shape;
    std::string text;
    std::size_t pairs;    ///< The tests of two leaves at once before the branch; none unguarded.
    std::string reduced;  ///< The reduction of the lanes' tests, where the leaves are vectors.
  };
  const std::string lanes = "<4 x double>";
  const Case cases[] = {
      {"a fold of five values that keeps its first NaN in a chain of its own",
       folding(kept_fold(4)), 3, ""},
      {"the same fold over four lanes, the NaN tests against a vector of zeros",
       folding(kept_fold(4, lanes, "zeroinitializer"), lanes), 3, "@llvm.vector.reduce.or.v4i1"},
      {"a chain of the module's own choices over seven values, each testing its first for NaN",
       folding(own_choices(6)), 4, ""},
      {"a fold whose third plain choice is read beside the tree, and so is a leaf of it",
       folding(kept_fold(4) + "  %seen = fadd double %m3, 1.0\n  %keep = fadd double %seen, %r\n"),
       3, ""},
      {"a chain of two choices, where the branch would cost what it saves", folding(own_choices(2)),
       0, ""},
      {"a chain from a NaN constant, whose NaN no test of the leaves would see",
       folding(own_choices(6, "0x7FF8000000000000")), 0, ""},
  };
  for (const Case& test : cases) {
    std::string text = text_after<NanGuard>(test.text);
    SCOPED_TRACE(std::string(test.shape) + ":\n" + text);
    ASSERT_THAT(text, testing::StartsWith("; ModuleID"));
    if (test.pairs == 0) {
      EXPECT_THAT(text, testing::Not(testing::HasSubstr("phi ")));
      continue;
    }
    // Before the branch, the tests of pairs of leaves alone; the choices' own tests after it.
    std::string head = text.substr(0, text.find("br i1"));
    EXPECT_EQ(count(head, "fcmp uno"), test.pairs);
    EXPECT_THAT(head, testing::Not(testing::HasSubstr("0.000000e+00")));
    EXPECT_THAT(head, testing::Not(testing::HasSubstr("zeroinitializer")));
    EXPECT_THAT(text, testing::HasSubstr("!prof"));
    EXPECT_THAT(text, testing::HasSubstr("phi "));
    if (!test.reduced.empty()) {
      EXPECT_THAT(head, testing::HasSubstr(test.reduced));
    }
  }
}

}  // namespace
}  // namespace platform::wasm
