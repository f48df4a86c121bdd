// What a document cannot show of the numeric builtins: exact bits, single precision, odd operands,
// and the values that adaptation hands on.

#include <atomic>
#include <cmath>
#include <thread>

#include "sorvel-eval/builtins/dispatch.h"
#include "sorvel-eval/builtins/law.h"
#include "sorvel-eval/builtins/numeric_rows.h"
#include "tests/support/fields.h"

namespace sorvel_eval::builtins {
namespace {

using namespace eval::test;

Result<Value> call(std::string_view name, const std::vector<Value>& arguments) {
  return call_builtin(name, arguments);
}

Value list(std::vector<Value> items) { return Value::list(std::move(items)); }

TEST(Dispatch, RefusesUnknownNamesAndCounts) {
  Value x = real(1);
  expect({
      {call("Sin", {x}), "unknown function `Sin`"},
      {call("atan2", {x}), "`atan2`: expected 2 arguments, got 1"},
      {call("max", {}), "`max`: expected 1 argument, got 0"},
      {call("mat", {}), "`mat`: expected 1 and up arguments, got 0"},
      {call("rot", {x, x}), "`rot`: expected 1 argument(s), got 2"},
  });
  EXPECT_EQ(arity("rel", 3, {1, 2}).error(), "`rel`: expected 1 to 2 arguments, got 3");
}

TEST(Dispatch, EveryNumericCallEndsInAValueOrASentence) {
  std::vector<Value> operands = every_operand();
  operands.push_back(list({}));
  operands.push_back(list({real(1), Value::none()}));
  for (const HandlerRow& row : numeric::rows) {
    for (const Value& a : operands) {
      ASSERT_TRUE(is_sound(call(row.name(), {a}))) << row.name() << " " << a.type_name();
      if (row.arity.most < 2) continue;
      for (const Value& b : operands) {
        ASSERT_TRUE(is_sound(call(row.name(), {a, b})))
            << row.name() << " " << a.type_name() << " " << b.type_name();
      }
    }
  }
}

/// The slot of that name in the last overload of `name` that has one, given `value`.
Result<Value> slot(std::string_view name, std::string_view slot_name, const Value& value) {
  const law::Param* found = nullptr;
  for (const law::BuiltinSig& row : law::overloads(name)) {
    for (std::span<const law::Param> params : {row.params, row.config}) {
      for (const law::Param& param : params) found = param.name == slot_name ? &param : found;
    }
  }
  return found ? law::adapt_slot(name, *found, value) : base::fail("no such slot");
}

TEST(Adaptation, ConvertsOrRefusesByProtocol) {
  Value half = fraction(1, 2);
  Value word = Value::str("star");
  expect({
      {slot("rgb", "r", half), "0.5"},
      {slot("rgb", "r", list({half, integer(2)})), "Real 0..2: 0.5; 2.0"},
      {slot("rgb", "r", Value::complex(0, 1)), "an element draws Real samples"},
      {slot("site", "coordinate1", list({integer(9007199254740993)})),
       "Int 0..1: 9007199254740993"},
      {slot("site", "coordinate1", list({integer(1), real(2.5)})),
       "the components must be numbers"},
      {slot("site", "coordinate1", half), "an Int slot takes a whole number"},
      {slot("argsort", "k", list({half, half})), "Rational 0..2: 1 2; 1 2"},
      {slot("argsort", "k", list({integer(1)})), "Real 0..1: 1.0"},
      {slot("argsort", "k", list({half, integer(1)})), "`k` must conform to Array<Real,1>"},
      {slot("span", "range", list({integer(8), half})), "[0.5, 8.0]"},
      {slot("span", "range", word), "must conform to Interval; this argument is Str"},
      {slot("span", "color", Value::str("#ff0000")), "Color 0..1: 1.0 0.0 0.0 1.0"},
      {slot("span", "color", list({})), "[]"},
      {slot("span", "color", integer(1)), "`color` must conform to Color"},
      {slot("points", "marker", list({word})), "| \"plus\", and \"star\" is none of them"},
      {slot("points", "marker", list({integer(1)})), "; this argument is Int"},
      {slot("points", "at", field(vec(4), {1, 2, 3, 4})), "vertices are 2- or 3-vectors"},
      {slot("labels", "strings", word), "every label is a Str"},
      {slot("reshape", "a", real(2)), "Real 0..1: 2.0"},
      {slot("trim", "s", reals({1})), "which is why `slice` cuts characters"},
  });
}

TEST(Adaptation, TakesTheFirstOverloadThatFits) {
  auto labels = [](std::vector<Value> arguments) {
    arguments.resize(5);
    return law::adapt(law::overloads("labels"), arguments);
  };
  Value numbers = list({integer(1)});
  Result<law::Adapted> planar = labels({numbers, numbers, list({Value::str("a")})});
  ASSERT_TRUE(planar) << planar.error();
  EXPECT_EQ(shown((*planar)[1]), "Real 0..1: 1.0");
  EXPECT_TRUE(labels({numbers, numbers, numbers}).error().starts_with("`labels`: `strings` must"));
  EXPECT_EQ(law::adapt(law::overloads("line"), std::vector<Value>(4)).error(),
            "`line`: expected 3 or 5 argument(s), got 4");
  EXPECT_TRUE(law::overloads("canvas2d").empty());
}

TEST(Numerics, ZerosAndNaNsFollowEachFunctionsOwnRule) {
  auto series = [](const Result<Value>& x) { return Result<Value>(reals({x->as_real()})); };
  expect({
      {call("min", {reals({-0.0, 0.0, NAN, 1}), reals({0.0, -0.0, 1, NAN})}),
       "Real 0..4: 0.0; -0.0; NaN; NaN"},
      {call("max", {field(vec(3), {0.0, -0.0, 3, -0.0, 0.0, NAN, -1, -1, 4})}),
       "Vector<Real, 3>: -0.0 0.0 NaN"},
      {series(call("max", {real(0.0), real(-0.0)})), "Real 0..1: -0.0"},
      {call("argmax", {reals({NAN, 7})}), "0"},
      {call("argmin", {reals({3, NAN, 1, 1}, 5)}), "7"},
      {call("clamp", {reals({NAN, -5, 5}), Value::frame(NAN, NAN)}), "Real 0..3: NaN; -5.0; 5.0"},
      {call("sort", {reals({NAN, 1, 0.0, -0.0, -INFINITY, -NAN})}),
       "Real 0..6: NaN; -inf; -0.0; 0.0; 1.0; NaN"},
      {call("sign", {reals({-0.0, NAN})}), "Real 0..2: 0.0; NaN"},
      {call("cumsum", {reals({-0.0, 0.1, 0.2})}), "Real 0..3: 0.0; 0.1; 0.30000000000000004"},
      {call("dot", {field(vec(1), {-1}), one(vec(1), {0})}), "Real 0..1: 0.0"},
      {call("det", {field(Elem::mat(2, 2), {0, -1, 0, 2, 0, 1, NAN, 0})}), "Real 0..2: 0.0; NaN"},
  });
}

TEST(Numerics, APivotTieGoesToTheLastRow) {
  // With the first row as the pivot, the 1 would be absorbed and x₀ would be 0.
  EXPECT_EQ(shown(call("solve", {one(Elem::mat(2, 2), {1, 1e20, 1, 1}), one(vec(2), {1e20, 2})})),
            "Vector<Real, 2>: 1.0 1.0");
}

TEST(Numerics, SinglePrecisionNarrowsEachStep) {
  Value tenths = reals(std::vector(10, 0.1));
  Value wide_matrix = one(Elem::mat(2, 2), {1 + 0x1p-30, 0, 0, -1});
  num::Scope single(num::Width::F32);
  const std::pair<Result<Value>, double> cases[] = {
      {call("sum", {tenths}), 1.00000011920928955},
      {call("sin", {integer(1)}), std::sin(1.0f)},
      {call("sign", {real(1e-46)}), 0},
      {call("clamp", {real(0.1), list({real(0), real(1)})}), 0.1f},
      {call("min", {real(0.1), real(1)}), 0.1f},
      {call("median", {ints({1, 16777217})}), 8388608},
      {call("median", {ints({1, 16777217, 16777219})}), 16777217},
      {call("trace", {wide_matrix}), 0x1p-30},
      {call("det", {wide_matrix}), -1},
      {call("dot", {one(vec(3), {1e8, 1, -1e8}), one(vec(3), {1, 1, 1})}), 0},
  };
  for (const auto& [outcome, expected] : cases) EXPECT_EQ(outcome->as_real(), expected);
}

TEST(Numerics, SeveralThreadsTransformAtOnce) {
  std::atomic<int> wrong = 0;
  auto transform = [&wrong] {
    for (std::size_t n = 2; n < 100; ++n) {
      double total = call("dft", {reals(std::vector(n, 1.0))})->as_array().complex_at(0).first;
      wrong += std::fabs(total - static_cast<double>(n)) > 1e-9;
    }
  };
  {
    std::jthread threads[] = {std::jthread(transform), std::jthread(transform)};
    transform();
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace sorvel_eval::builtins
