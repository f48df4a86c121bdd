// Numbers and values as plain text.
#include <cmath>
#include <set>

#include "sorvel/value/fmt.h"
#include "sorvel/value/nav.h"
#include "tests/support/process.h"
#include "tests/value/samples.h"

namespace sorvel::value {
namespace {

TEST(Numbers, DisplayIsFixedInsideItsWindow) {
  const std::pair<double, std::string_view> cases[] = {
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1, "1.0"},
      {-2.5, "-2.5"},
      {100, "100.0"},
      {3.14159265, "3.1416"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.3333"},
      {0.0001, "0.0001"},
      {0.00012, "0.0001"},
      {0.000099999999, "1.0e-4"},
      {0.00005, "5.0e-5"},
      {123456.789, "123456.789"},
      {999999.99994, "999999.9999"},
      {999999.99996, "1000000.0"},
      {1000000, "1.0e6"},
      {1234567, "1.235e6"},
      {6.02214076e23, "6.022e23"},
      {-1.5e-10, "-1.5e-10"},
      {1e100, "1.0e100"},
      {-NAN, "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(fmt::fmt_f64(x), text);
}

TEST(Numbers, FollowAStatedNotation) {
  using enum fmt::Notation;
  const std::tuple<fmt::Notation, std::optional<unsigned>, double, std::string_view> cases[] = {
      {Auto, 2, 3.14159, "3.14"},
      {Auto, 2, 1e7, "1.00e7"},
      {Auto, 3, 123456, "123456.000"},
      {Auto, 0, 2.5, "2"},
      {Auto, 0, 3.5, "4"},
      {Auto, 2, -0.0, "-0.00"},
      {Fixed, {}, 1e7, "10000000.0"},
      {Fixed, {}, 1e-7, "0.0"},
      {Fixed, 3, -0.0004, "-0.000"},
      {Sci, {}, 1500, "1.5e3"},
      {Sci, {}, -0.0, "0.0e0"},
      {Sci, 2, 12345, "1.23e4"},
      {Sci, {}, 9.9996, "1.0e1"},
      {Sci, {}, -0.00042, "-4.2e-4"},
      {Sci, 0, 0, "0e0"},
      {Sci, {}, 5e-324, "4.941e-324"},
      {Eng, {}, 12345, "12.345e3"},
      {Eng, 1, 0.0123, "12.3e-3"},
      {Eng, {}, 0.00123, "1.23e-3"},
      {Eng, {}, 1e-7, "100.0e-9"},
      {Eng, {}, -47000, "-47.0e3"},
      {Eng, 2, 999999, "1.00e6"},
      {Eng, {}, 1e-310, "100.0e-312"},
      {Eng, 2, NAN, "NaN"},
  };
  for (auto [notation, digits, x, text] : cases) EXPECT_EQ(fmt::fmt_num(notation, digits, x), text);
  EXPECT_EQ(fmt::fmt_num(Fixed, 17, -1.7e308).size(), 328);
}

// Each exponential text against a correctly rounded one, at every digit count: Python's `%.*e`
// for one digit before the point, and its exact decimals for an exponent stepped by three.
TEST(Numbers, RoundTheMantissaCorrectlyAtEveryDigitCount) {
  const double numbers[] = {1e23,
                            -6.02214076e23,
                            1.0 / 3,
                            0.125,
                            2.5e-7,
                            99.96,
                            999.96,
                            9.5,
                            123456789012345678.0,
                            1.7976931348623157e308,
                            1e-310,
                            5e-324};
  std::string script = R"(
import decimal
decimal.getcontext().prec = 1000
def sci(x, n):
    mantissa, exponent = ('%.*e' % (n, x)).split('e')
    return f'{mantissa}e{int(exponent)}'
def eng(x, n):
    exact = decimal.Decimal(x)
    group = exact.adjusted() - exact.adjusted() % 3
    place = decimal.Decimal(1).scaleb(-n)
    mantissa = exact.scaleb(-group).quantize(place, decimal.ROUND_HALF_EVEN)
    if abs(mantissa) >= 1000:
        group += 3
        mantissa = exact.scaleb(-group).quantize(place, decimal.ROUND_HALF_EVEN)
    return f'{mantissa}e{group}'
for x in numbers:
    for n in range(1, 18):
        print(sci(x, n), eng(x, n))
)";
  std::string listed = "numbers = [";
  for (double x : numbers) listed += fmt::round_trip(x) + ", ";
  test::Outcome judged = test::run_python(listed + "]\n" + script);
  ASSERT_EQ(judged.status, 0) << judged.err;

  std::string ours;
  for (double x : numbers) {
    for (unsigned digits = 1; digits <= 17; ++digits) {
      ours += fmt::fmt_num(fmt::Notation::Sci, digits, x) + " " +
              fmt::fmt_num(fmt::Notation::Eng, digits, x) + "\n";
    }
  }
  EXPECT_EQ(ours, judged.out);
}

TEST(Numbers, RoundTripInTheShortestText) {
  const std::pair<double, std::string_view> cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {-2, "-2.0"},
      {-0.0, "-0.0"},
      {1e-4, "0.0001"},
      {1e-5, "1e-5"},
      {2.5e-7, "2.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(fmt::round_trip(x), text);
}

TEST(Values, HaveAText) {
  double half = std::sqrt(0.5);
  const std::pair<Value, std::string_view> cases[] = {
      {counting(8), "[0, 1, 2, 3, 4, 5, 6, 7]"},
      {counting(9), "[0, 1, 2, 3, 4, 5, 6, 7, … n=9]"},
      {list({Value::str("a\"b"), Value::absent(), Value::none()}), "[\"a\"b\", —, none]"},
      {Value::rel(Rel::span(1, -1, true)), "rel(1..=-1)"},
      {field({2}, Elem::rational(), {1, 2, 3, 0}), "[1/2, 0/1]"},
      {field({1, 2}, Elem::boolean(), {1, 0}, {1, 0}), "<Array<Bool, 2> [1..2, 0..2]>"},
      {site(Elem::vec_of(Elem::rational(), 2), {1, 2, -3, 1}), "vec(1/2, -3/1)"},
      {Value::color(1, 0.5, 0), "hex(\"#ffbc00\")"},
      {Value::color_rgba(1, 0, 0, 0.5), "rgba(1.0, 0.0, 0.0, 0.5)"},
      {Value::complex(1, -2), "complex(1.0, -2.0)"},
      {site(Elem::site(1), {4}), "site(4)"},
      {site(space_def(2), {0, 5, 3, 4}), "Space((0, 5), extent(3, 4))"},
      {site(Elem::so2(), {0, 1}), "rot(1.5708)"},
      {site(Elem::so3(), {half, 0, 0, half}), "rot([0.0, 0.0, 1.5708])"},
      {site(Elem::affine_over(point(), "P", "P"), {1, 2}), "P(1.0, 2.0)"},
      {site(patch(), {0, 1, 0, 0}), "<Patch>"},
      {canvas({{}, {}}), "<canvas2d 2 element(s), 0 control(s)>"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.fmt(), text);
}

TEST(Values, HaveAPreviewAndAType) {
  auto camera = [](nav::Quat q) { return site(camera_fiber(), {0, 0, 0, q.w, q.x, q.y, q.z, 1}); };
  auto element = [](auto form) { return Value::view({ElemVal{form}}); };
  ArrayRef seven = ArrayData::series(std::vector<double>(7));
  double half = std::sqrt(0.5);
  const std::tuple<Value, std::string_view, std::string_view> cases[] = {
      {Value::series({3, NAN, -1}), "n=3 [-1.0, 3.0]", "Array<Real, 1> (3)"},
      {Value::series({NAN}), "n=1 [inf, -inf]", "Array<Real, 1> (1)"},
      {field({2, 2}, Elem::integer(), {4, -7, 0, 9}), "2x2 [-7, 9]", "Array<Int, 2> (2x2)"},
      {field({2}, Elem::boolean(), {1, 0}, {3}), "n=2 Bool (1 true)", "Array<Bool, 1> (3..5)"},
      {field({2, 0}, Elem::color(), {}), "2x0 (empty)", "Array<Color, 2> (2x0)"},
      {field({1}, Elem::color(), {1, 0.5, 0, 1}), "n=1 #ffbc00…", "Array<Color, 1> (1)"},
      {field({1}, point(), {1, 2}), "1 Point", "Array<Point, 1> (1)"},
      {camera(nav::Camera::turntable()), "az -60.0 el 30.0", "Camera"},
      {camera({half, 0, -half, 0}), "az 180.0 el 90.0", "Camera"},
      {counting(3), "n=3", "List (n=3)"},
      {element(ElemVal::Area{.x = seven, .step = true}), "area n=6", "View (area)"},
      {element(ElemVal::Faces{.indexes = seven}), "faces n=2", "View (faces)"},
      {element(ElemVal::Cloud{.at = seven}), "points n=7", "View (points)"},
      {Value::view({ControlVal{.ports = {{"1", "a"}, {"2", "b"}}}}), "scrub ›a ›b", "View (scrub)"},
  };
  for (const auto& [value, preview, type] : cases) {
    EXPECT_EQ(value.preview(), preview);
    EXPECT_EQ(value.type_name(), type);
  }
}

TEST(Values, ThatLookAlikeHaveDifferentKeys) {
  const Value values[] = {
      whole(1),
      real(1),
      real(1.00000001),
      Value::str("1"),
      list({Value::str("a\"), Str(\"b")}),
      list({Value::str("a"), Value::str("b")}),
      site(point("P"), {1, 2}),
      site(point("Q"), {1, 2}),
      Value::series({1, 2}),
      field({2}, Elem::real(), {1, 2}, {1}),
      Value::array(ArrayData::ints({INT64_MAX})),
      Value::array(ArrayData::ints({INT64_MAX - 1})),
      canvas({{graph::NodeId(1)}}),
      canvas({{graph::NodeId(2)}}),
      canvas({{graph::NodeId(2), Child::Val{whole(1)}}}),
  };
  std::set<std::string> keys;
  for (const Value& value : values) EXPECT_TRUE(keys.insert(value.debug()).second) << value.debug();
}

}  // namespace
}  // namespace sorvel::value
