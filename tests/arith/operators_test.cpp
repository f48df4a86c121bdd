#include <cmath>
#include <complex>

#include "sorvel-eval/arith/complex.h"
#include "sorvel-eval/arith/unary.h"
#include "sorvel/value/map.h"
#include "tests/support/fields.h"

namespace sorvel_eval::eval::test {
namespace {

using enum BinOp;
using arith::binop::neg;

TEST(Operators, IntsAreExactOrRefused) {
  expect({
      {binop(Div, integer(7), integer(2)), "Rational: 7 2"},
      {binop(Div, integer(6), integer(3)), "Rational: 2 1"},
      {binop(Pow, integer(-2), integer(63)), "-9223372036854775808"},
      {binop(Pow, integer(2), integer(63)), "`^` over Int: 2 ^ 63 leaves the Int range"},
      {binop(Pow, integer(-1), integer(5'000'000'001)), "-1"},
      {binop(Pow, ints({2, 3}), ints({3, -1})), "this call's exponent is -1"},
      {binop(Add, ints({1, greatest, greatest - 1}), integer(2)), "9223372036854775807 + 2 leaves"},
      {binop(Sub, integer(-2), ints({least, greatest})), "-2 - 9223372036854775807 leaves"},
      {binop(Mul, ints({greatest, 2}), ints({-1, least})), "2 * -9223372036854775808 leaves"},
      {binop(Sub, ints({greatest, -1}), integer(1)), "Int 0..2: 9223372036854775806; -2"},
      {neg(ints({1, least})), "0 - -9223372036854775808 leaves"},
      {binop(Add, fraction(1, 2), ints({1, -1})), "Rational 0..2: 3 2; -1 2"},
      {binop(Pow, fraction(2, 3), integer(-2)), "Rational: 9 4"},
      {binop(Pow, integer(4), fraction(1, 2)), "2.0"},
      {neg(fraction(1, 2)), "Rational: -1 2"},
  });
}

TEST(Operators, FieldsShareABoxOrLift) {
  Value moved = reals({1, 2, 4}, 1);
  Value shift = one(vec(2), {10, 20});
  Value vectors = field(vec(2), {1, 2, 3, 4}, 5);
  expect({
      {binop(Add, reals({1, 2, 3}), moved), "and these differ — 0..3 against 1..4 — "},
      {binop(Div, integer(1), moved), "Real 1..4: 1.0; 0.5; 0.25"},
      {binop(Sub, shift, vectors), "Vector<Real, 2> 5..7: 9.0 18.0; 7.0 16.0"},
      {binop(Sub, vectors, shift), "Vector<Real, 2> 5..7: -9.0 -18.0; -7.0 -16.0"},
      {binop(Mul, ints({1, 2}), shift), "Vector<Real, 2> 0..2: 10.0 20.0; 20.0 40.0"},
      {binop(Mul, shift, reals({})), "Vector<Real, 2> 0..0: "},
      {binop(And, Value::boolean(true), *binop(Gt, moved, integer(1))), "Bool 1..4: 0; 1; 1"},
  });
}

TEST(Operators, RealsFollowTheComputeWidth) {
  Value wide = reals({0.1, 0.7});
  num::Scope single(num::Width::F32);
  EXPECT_EQ(binop(Add, real(0.1), real(0.2))->as_real(), 0.1f + 0.2f);
  EXPECT_EQ(binop(Mul, wide, real(0.3))->as_array().plane(),
            Plane::of<float>({0.1f * 0.3f, 0.7f * 0.3f}));
}

TEST(Operators, ComparisonsAreExactWhereTheyCanBe) {
  constexpr std::int64_t big = std::int64_t{1} << 53;
  Elem mixed = Elem::product("Mixed", "Mixed", {{"n", Elem::integer()}, {"x", Elem::real()}});
  auto holding = [&](std::int64_t n) {
    return Value::array(ArrayData::from_planes({}, mixed, {Plane::single(n), Plane::single(0.5)}));
  };
  expect({
      {binop(Eq, holding(big), holding(big + 1)), "false"},
      {binop(Ne, holding(big), holding(big + 1)), "true"},
      {binop(Eq, holding(big), holding(big)), "true"},
      {binop(Lt, fraction(greatest - 2, greatest - 1), fraction(greatest - 1, greatest)), "true"},
      {binop(Ge, reals({NAN, 1, 0}), real(1)), "Bool 0..3: 0; 1; 0"},
      {binop(Ne, reals({1}), Value::none()), "true"},
      {binop(Lt, reals({1}), one(vec(2), {1, 2})), "this operand is a Vector<Real, 2> — a vector"},
  });
}

TEST(Operators, PointsMoveByDisplacements) {
  Value site = one(Elem::site(2), {1, 2});
  Value instant = one(Elem::affine_over(Elem::real(), "Instant", "Instant"), {3});
  expect({
      {binop(Sub, one(Elem::site(2), {4, 4}), site), "Extent<2>: 3 2"},
      {binop(Add, field(Elem::extent(2), {1, 0, 0, 1}), site), "Site<2> 0..2: 2 2; 1 3"},
      {binop(Add, site, one(Elem::extent(3), {0, 0, 0})), "between a Site<2> and a Extent<3>"},
      {binop(Add, site, site), "a site is a position and an extent a displacement"},
      {binop(Sub, instant, integer(1)), "Instant: 2.0"},
      {binop(Sub, integer(1), instant), "a point is a position and its Real a displacement"},
  });
}

TEST(Operators, GeometricProducts) {
  Value e0 = one(Elem::form(1, 3), {1, 0, 0});
  Value e1 = one(Elem::form(1, 3), {0, 1, 0});
  Value wide = one(Elem::mat(2, 3), {1, 2, 3, 4, 5, 6});
  Value v = one(vec(3), {1, 10, 100});
  Value third_turn = one(Elem::so3(), {0.5, 0.5, 0.5, 0.5});
  expect({
      {binop(Pow, e0, e1), "Form<2, 3>: 1.0 0.0 0.0"},
      {binop(Pow, e1, e0), "Form<2, 3>: -1.0 0.0 0.0"},
      {binop(Pow, one(Elem::form(2, 3), {1, 2, 4}), e1), "Form<3, 3>: -2.0"},
      {binop(Mul, wide, one(Elem::mat(3, 4), {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1})),
       "Mat<2, 4>: 1.0 2.0 3.0 6.0 4.0 5.0 6.0 15.0"},
      {binop(Mul, one(Elem::mat(1, 0), {}), one(Elem::mat(0, 2), {})), "Mat<1, 2>: 0.0 0.0"},
      {binop(Mul, one(Elem::mat(1 << 30, 0), {}), one(Elem::mat(0, 1 << 30), {})),
       "is too large for this machine's memory"},
      {binop(Act, wide, v), "Vector<Real, 2>: 321.0 654.0"},
      {binop(Act, one(Elem::metric(3), {1, 2, 3, 4, 5, 6}), v),
       "Covector<Real, 3>: 321.0 542.0 653.0"},
      {binop(Act, one(Elem::so2(), {0, 1}), one(vec(2), {1, 2})), "Vector<Real, 2>: -2.0 1.0"},
      {binop(Act, third_turn, v), "Vector<Real, 3>: 100.0 1.0 10.0"},
      {binop(Mul, one(Elem::so3(), {0, 2, 0, 0}), one(Elem::so3(), {0, 0, 1, 0})),
       "SO3: 0.0 0.0 0.0 1.0"},
  });
}

TEST(Operators, ComplexNumbers) {
  Value z = Value::complex(1, 2);
  expect({
      {binop(Mul, field(Elem::complex(), {3, 4, 0, 1}), z), "Complex 0..2: -5.0 10.0; -2.0 1.0"},
      {binop(Div, integer(5), z), "Complex: 1.0 -2.0"},
      {binop(Mul, z, one(vec(2), {1, 2})), "Vector<Complex, 2>: 1.0 2.0 2.0 4.0"},
      {binop(Pow, z, ints({0, 3, -1})), "Complex 0..3: 1.0 0.0; -11.0 -2.0; 0.2 -0.4"},
      {binop(Pow, z, real(1e-7)), "this exponent is 0.0000001 — "},
  });
}

TEST(ComplexFunctions, AgreeWithTheStandardLibraryOffTheCuts) {
  using namespace arith::fiber;
  for (std::complex<double> z : {std::complex(0.3, 0.7), {-1.5, 0.2}, {-0.4, -2.0}, {2.0, -0.1}}) {
    for (auto [ours, theirs] : {std::pair(&cx_cos, std::cos(z)),
                                {cx_sin, std::sin(z)},
                                {cx_exp, std::exp(z)},
                                {cx_log, std::log(z)},
                                {cx_sqrt, std::sqrt(z)},
                                {cx_asin, std::asin(z)},
                                {cx_acos, std::acos(z)},
                                {cx_atan, std::atan(z)}}) {
      Cx w = ours({z.real(), z.imag()});
      EXPECT_LT(std::abs(std::complex(w.re, w.im) - theirs), 1e-12) << z << " " << theirs;
    }
  }
}

// As NumPy gives them: a NaN spreads unless an infinite part decides, and the sign of a zero
// imaginary part chooses the side of the cut.
TEST(ComplexFunctions, RootsAtTheEdgesOfThePlane) {
  using arith::fiber::Cx;
  const std::pair<Cx, Cx> cases[] = {
      {{NAN, 0}, {NAN, NAN}},
      {{INFINITY, NAN}, {INFINITY, NAN}},
      {{-4, -0.0}, {0, -2}},
      {{-4, 0}, {0, 2}},
  };
  auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (auto [z, expected] : cases) {
    Cx root = arith::fiber::cx_sqrt(z);
    EXPECT_TRUE(same(root.re, expected.re) && same(root.im, expected.im))
        << z.re << " " << z.im << " gives " << root.re << " " << root.im;
  }
}

TEST(Operators, FibersWithoutArithmeticAreRefused) {
  Value truths = one(Elem::vec_of(Elem::boolean(), 2), {1, 0});
  expect({
      {binop(Mul, one(Elem::mat(1, 1), {1}), fraction(1, 2)), "`*` between Mat<1, 1> and Rational"},
      {binop(Mul, integer(2), truths), "the components of a Vector<Bool, 2> are no numbers"},
      {neg(truths), "the components of a Vector<Bool, 2> are no numbers"},
      {binop(Add, Value::str("a"), Value::str("b")), "this `+` adds two strings"},
  });
}

TEST(Operators, SignsNameThemselvesInRefusingWhatIsNoNumber) {
  using arith::binop::pos;
  Value truth = Value::boolean(true);
  Value items = Value::list({integer(1)});
  expect({
      {neg(truth), "`-` must take a number; the operand is a Bool"},
      {pos(truth), "unary `+` must take a number; the operand is a Bool"},
      {neg(Value::none()), "`-` must take present values"},
      {pos(Value::none()), "`+` must take present values"},
      {neg(items), "a List where an array belongs"},
      {pos(items), "a List where an array belongs"},
      {neg(Value::str("a")), "cannot negate Str"},
      {pos(Value::str("a")), "cannot carry Str through unary `+`"},
  });
}

TEST(Operators, JoinedMapsKeepTheLeftOrderAndTheRightValues) {
  auto map = [](std::vector<value::MapEntry> entries) {
    return Value::map(value::MapVal::held(std::move(entries)));
  };
  EXPECT_EQ(arith::binop::join(map({{"a", integer(1)}, {"b", integer(2)}}),
                               map({{"c", integer(3)}, {"a", integer(4)}})),
            map({{"a", integer(4)}, {"b", integer(2)}, {"c", integer(3)}}));
}

TEST(Operators, EveryPairEndsInAValueOrASentence) {
  std::vector<Value> operands = every_operand();
  for (const Value& a : operands) {
    ASSERT_TRUE(is_sound(neg(a)) && is_sound(arith::binop::pos(a))) << a.type_name();
    for (const Value& b : operands) {
      for (BinOp op : {Add, Sub, Mul, Div, Pow, Act, Eq, Lt, Or}) {
        ASSERT_TRUE(is_sound(binop(op, a, b)))
            << a.type_name() << " " << arith::binop::op_sym(op) << " " << b.type_name();
      }
    }
  }
}

}  // namespace
}  // namespace sorvel_eval::eval::test
