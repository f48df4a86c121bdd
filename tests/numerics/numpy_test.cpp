// The numeric builtins, judged by NumPy and SciPy on random fields.

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/builtins/dispatch.h"
#include "tests/support/fields.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_eval::builtins {
namespace {

template <class T>
T read(std::istream& in) {
  T token{};
  in >> token;
  return token;
}

Elem read_fiber(std::istream& in) {
  const std::map<std::string, Elem> plain = {{"real", Elem::real()},
                                             {"int", Elem::integer()},
                                             {"complex", Elem::complex()},
                                             {"so2", Elem::so2()},
                                             {"so3", Elem::so3()}};
  auto word = read<std::string>(in);
  if (plain.contains(word)) return plain.at(word);
  auto n = read<std::size_t>(in);
  if (word == "mat") return Elem::mat(n, read<std::size_t>(in));
  if (word == "metric") return Elem::metric(n);
  return Elem::vec_of(word == "vec" ? Elem::real() : Elem::complex(), n);
}

ArrayData read_field(std::istream& in) {
  Elem fiber = read_fiber(in);
  Shape shape(read<std::size_t>(in));
  for (std::size_t& extent : shape) in >> extent;
  std::vector<double> samples(value::site_count(shape) * fiber.dim());
  for (double& sample : samples) in >> sample;
  return ArrayData::create(shape, fiber, std::move(samples));
}

void check_case(std::string_view line, double tolerance) {
  std::istringstream in{std::string(line)};
  auto name = read<std::string>(in);
  std::vector<Value> arguments(read<std::size_t>(in));
  for (Value& argument : arguments) argument = Value::array(read_field(in));
  ArrayData expected = read_field(in);
  ASSERT_TRUE(in) << line;
  SCOPED_TRACE(name + " of " + base::join(arguments, ", ", std::mem_fn(&Value::type_name)));

  Result<Value> result = call_builtin(name, arguments);
  ASSERT_TRUE(result && eval::test::is_sound(result)) << eval::test::shown(result);
  ArrayRef ours = eval::arith::lift::as_field(*result);
  ASSERT_TRUE(ours->elem() == expected.elem() && ours->same_box(expected)) << result->type_name();
  double scale = 0;
  for (double sample : expected.samples()) scale = std::max(scale, std::fabs(sample));
  for (std::size_t i = 0; i < expected.samples().size(); ++i) {
    ASSERT_NEAR(ours->samples()[i], expected.samples()[i], tolerance * scale) << "sample " << i;
  }
}

TEST(NumPy, AgreesWithinRoundingAtBothWidths) {
  test::Outcome cases =
      test::run_python(test::contents(test::source_path("tests/numerics/cases.py")));
  ASSERT_EQ(cases.status, 0) << cases.err;
  ASSERT_FALSE(cases.out.empty());
  for (auto [width, tolerance] : {std::pair(num::Width::F64, 1e-13), {num::Width::F32, 2e-5}}) {
    SCOPED_TRACE(name(width));
    num::Scope in_force(width);
    for (std::string_view line : base::lines(cases.out)) check_case(line, tolerance);
  }
}

}  // namespace
}  // namespace sorvel_eval::builtins
