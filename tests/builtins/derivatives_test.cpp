// Every rule of differentiation, against a central difference.
#include <gtest/gtest.h>

#include "base/text.h"
#include "tests/support/document.h"

namespace sorvel_eval {
namespace {

constexpr std::string_view definitions = R"(
fiber Body = (mass: Real, vel: Vector<Real, 2>)
fiber Counted = (mass: Real, n: Int)
fiber Patch = (Disc: Real | Box: Vector<Real, 2>)
size(s: Patch) = match s {
  Disc(r) then r * r
  Box(b) then 0 of b
}
rest(x) = if x > 1 then vec(x, 1.0) else vec(1.0, 1.0)
v = for i in 0..4 { 0.1 * i }
g = for (i, j) in [2, 3] { 0.1 * i + 0.2 * j }
m = mat([1, 2], [3, 5])
p = 3
h = 1e-5
)";

// `$` stands for the variable: a number, and then a number added to a field.
constexpr std::string_view site_by_site[] = {
    "-$ + (+$) * $ - (2 - $)",
    "($ * $) / (1 + $) + $ / 2 + 3 / $",
    "$ ^ 0 + $ ^ 1 + $ ^ 2 + $ ^ 3 + $ ^ -2 + $ ^ 2.5",
    "$ ^ p + (x - 0.3) ^ p + $ ^ (1 / 2)",
    "2 ^ $ + $ ^ $",
    "sin(2 * $)",
    "cos($ * $)",
    "tan($)",
    "asin($)",
    "acos($)",
    "atan(3 * $)",
    "atan2($, 2) + atan2(1, $) + atan2($ * $, $ - 2)",
    "exp(-$)",
    "log(3 * $)",
    "log10($)",
    "sqrt($)",
    "abs($ - 0.45)",
    "clamp($, [0.25, 0.45]) + 2 * clamp($, [0.55, 0.0]) + clamp($, [2, 3])",
    "(if x < 1 then $ * $ else $) + (if x > 1 then $ else 2.0 + 0.0 * $)",
    "vec($, 2.0, $ * $)",
    "vec(3 * $ / 2, $) + vec($, $ * (1 / 2)) + ((3 * $ / 2) * m) @ vec(1.0, 2.0)",
    "1 of vec($, sin($))",
    "complex(2.0, $) * complex($, $)",
    "exp(complex(0.0, $)) + 1 / complex($, 1)",
    "norm(vec($, 1.0))",
    "norm(vec(1.0, 2.0) * $)",
    "dot(vec($, 1.0), vec(2.0, $)) + dot(vec($, $), vec(1.0, 2.0))",
    "m @ vec($, 1.0) + (m * $) @ vec(1.0, $)",
    "rot(0.5) @ vec($, 1.0)",
    "transpose(m * $) @ vec(1.0, 2.0)",
    "(im of ($ + complex(1.0, 2.0))) + (re of -($ + complex(1.0, 2.0)))",
    "mass of Counted($ * $, 3)",
    "norm(if x > 1 then vec($, 1.0) else vec(1.0, 0.0 * $)) + (0 of rest(x))",
    "Body($ * $, vec(1.0, $))",
    "vel of Body(1.0, vec(2.0, $))",
    "[$, 1.0, $ * $][2] + [$, 1.0][1] + [x, $][1]",
    "sum($) + mean($ * $) + mean($)",
    "sum(vec($, 1.0))",
    "flatten($)",
};

// These pick or count sites, so a constant term must lend the derivative its box.
constexpr std::string_view over_boxes[] = {
    "sum(x + v) + sum(v - x) + sum(2 * (x + v)) + sum([x, 1.0, x * x])",
    "mean(x + v) + mean([x, 1.0])",
    "sum(if x < 1 then x + v else v)",
    "sum(concat(x + v, v) ^ 2)",
    "(x + v)[2] + (x * v)[3] + (x + g)[1, 2]",
    "(x + v)[1..3]",
    "sum((x + v)[1..3])",
    "sum((x + v)[v > 0.15])",
    "dft(x + v)",
    "idft(x * v + x)",
    "flatten(x + g)",
    "swapaxes(x + g)",
    "reshape(x + g, [3, 2])",
    "concat(x + v, v)",
    "concat(v, x)",
    "append(x + v, 1.0)",
    "append(v, x * x)",
    "sum(append([x], 2.0)) + sum(append([1.0, 2.0], x))",
    "size(Patch(Disc: x)) + size(Patch(Box: vec(x * x, 1.0)))",
};

void expect_agreement(const std::string& body) {
  SCOPED_TRACE(body);
  test::Document document(base::format(R"({}f(x) = {}
difference = (f(0.3 + h) - f(0.3 - h)) / (2 * h)
residue = f'(0.3) - difference
)",
                                       definitions, body));
  ASSERT_EQ(base::join(document.messages, "\n"), "");
  ASSERT_TRUE(document.eval("difference")) << document.show("difference");
  ASSERT_TRUE(document.eval("residue")) << document.show("residue");
  sorvel::value::Value residue = document.value("residue");
  std::vector<double> errors =
      residue.is_array() ? residue.as_array().samples_owned() : std::vector{residue.as_real()};
  for (double error : errors) EXPECT_NEAR(error, 0, 1e-6);
}

TEST(Derivatives, AgreeWithACentralDifferenceAtEachSite) {
  for (std::string_view body : site_by_site) {
    expect_agreement(base::replace_all(body, "$", "x"));
    expect_agreement(base::replace_all(body, "$", "(x + v)"));
    expect_agreement(base::format("sum({})", base::replace_all(body, "$", "(v + x)")));
  }
}

TEST(Derivatives, KeepTheBoxOfAConstantTerm) {
  for (std::string_view body : over_boxes) expect_agreement(std::string(body));
}

}  // namespace
}  // namespace sorvel_eval
