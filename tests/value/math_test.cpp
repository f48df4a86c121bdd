// The arithmetic beneath values: precision, boxes, rationals, colours, cameras and ticks.
#include <cmath>
#include <numbers>

#include "sorvel/value/cmap.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/rational.h"
#include "sorvel/value/read.h"
#include "tests/value/samples.h"

namespace sorvel::value {
namespace {

using rational::Rat;
using testing::DoubleNear;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pointwise;
using testing::StartsWith;

TEST(Precision, BelongsToOneThreadAndOneScope) {
  {
    num::Scope single(num::Width::F32);
    std::thread([] { EXPECT_EQ(num::un(num::Un::Abs, 0.1), 0.1); }).join();
    EXPECT_EQ(num::un(num::Un::Abs, 0.1), 0.1f);
    EXPECT_EQ(num::un(num::Un::Sign, 1e-46), 0);
    EXPECT_EQ(cmap::to_linear(0.5), std::pow((0.5f + 0.055f) / 1.055f, 2.4f));
  }
  EXPECT_EQ(num::un(num::Un::Sign, 1e-46), 1);
}

TEST(Precision, ZerosAndNaNFollowTheKernelsRules) {
  EXPECT_FALSE(std::signbit(num::un(num::Un::Sign, -0.0)));
  EXPECT_TRUE(std::isnan(num::un(num::Un::Sign, NAN)));
  EXPECT_EQ(num::bi(num::Bi::Max, NAN, 2), 2);
  EXPECT_EQ(num::bi(num::Bi::Max, 2, NAN), 2);
  EXPECT_TRUE(std::signbit(num::bi(num::Bi::Min, 0.0, -0.0)));
  EXPECT_FALSE(std::signbit(num::bi(num::Bi::Min, -0.0, 0.0)));
}

TEST(Boxes, CutGrowAndMeet) {
  IndexSpace axis = {{5}, {10}};
  IndexSpace stencil = {{-1}, {3}};
  auto cut = [&](std::int64_t lo, std::int64_t hi, bool inclusive) {
    return axis.rel(std::array{Rel::span(lo, hi, inclusive)});
  };
  const std::pair<IndexSpace, std::string_view> cases[] = {
      {cut(1, -1, false), "6..14"},
      {cut(-1, 0, false), "14..14"},
      {cut(-1, -1, true), "14..15"},
      {cut(INT64_MIN, INT64_MAX, true), "5..15"},
      {axis.partition(3, 0, 0), "5..9"},
      {axis.partition(3, 2, 0), "12..15"},
      {IndexSpace::with_shape({2, 4}).tile(Shape{3, 2}, Shape{2, 1}), "[2..2, 2..4]"},
      {axis.interior(stencil), "6..14"},
      {axis.exterior(stencil), "4..16"},
      {IndexSpace::with_shape({1}).interior(stencil), "1..1"},
      {axis.intersection({{12}, {9}}), "12..15"},
      {axis.intersection({{INT64_MIN}, {1}}), "5..5"},
      {{}, "[]"},
  };
  for (const auto& [box, text] : cases) EXPECT_EQ(box.fmt(), text);
  EXPECT_TRUE(IndexSpace::with_shape({4, 4}).contains_box({{99, 1}, {0, 2}}));
  EXPECT_FALSE(IndexSpace::with_shape({4, 4}).contains_box({{99, 3}, {0, 2}}));
  EXPECT_EQ(IndexSpace::with_shape({1ul << 32, 1ul << 32}).count(), SIZE_MAX);
}

TEST(Boxes, AreReadFromValues) {
  const std::pair<Value, std::string_view> cases[] = {
      {list({Value::range(1, 3), whole(5)}), "[1..3, 0..5]"},
      {Value::range(0, 4, true), "0..5"},
      {Value::range(INT64_MAX, INT64_MIN), "9223372036854775807..9223372036854775807"},
      {IndexSpace{{0, 5}, {3, 4}}.value(), "[0..3, 5..9]"},
      {list({}), "[]"},
      {whole(4), "the Int 4 — write `[4]`"},
      {counting(9), "at most 8, and this states 9"},
      {list({whole(1), real(1.5)}), "and axis 1 is Real"},
      {site(space_def(2), {0, 0, 1, -2}), "this one holds -2"},
      {Value::range(0, INT64_MAX, true),
       "at most 9223372036854775807 sites, and axis 0 is `0..=9223372036854775807`"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_THAT(outcome(as_space(value)), HasSubstr(expected));
  }
}

TEST(Readers, TakeTheirFormsAndNoOthers) {
  EXPECT_EQ(as_shape(site(Elem::extent(2), {3, 4})), (Shape{3, 4}));
  EXPECT_FALSE(as_shape(list({})) || as_shape(list({real(2)})) || as_shape(whole(-1)));
  EXPECT_EQ(as_interval(Value::frame(5, 1)), (Frame{1, 5}));
  EXPECT_EQ(as_frame(Value::frame(5, 1)), (Frame{5, 1}));
  EXPECT_EQ(as_frame(list({whole(5), real(1)})), (Frame{1, 5}));
  EXPECT_THAT(*as_series(list({whole(1), Value::none()})), ElementsAre(1, testing::IsNan()));
  EXPECT_FALSE(as_series(list({})) || as_series(Value::none()) || as_colors(list({})));
  EXPECT_THAT(*as_colors(list({Value::str("#f00"), list({Value::color(0, 1, 0)})})),
              ElementsAre(Rgba{1, 0, 0, 1}, Rgba{0, 1, 0, 1}));
  EXPECT_FALSE(as_colors(list({Value::str("#fff"), Value::str("nope")})));
  EXPECT_THAT(*product_head_names("(a, b)"), ElementsAre("a", "b"));
  EXPECT_FALSE(product_head_names("("));
}

TEST(Readers, PlanWideningsThroughVectorsAndProducts) {
  auto pair = [](const Elem& first, const Elem& second) {
    return Elem::product("", "", {{"a", first}, {"b", Elem::vec_of(second, 2)}});
  };
  Elem wide = pair(Elem::real(), Elem::complex());
  Elem narrow = pair(Elem::integer(), Elem::real());
  EXPECT_THAT(*embed_plan(wide, narrow), ElementsAre(0, 1, std::nullopt, 2, std::nullopt));
  EXPECT_FALSE(embed_plan(narrow, wide) || embed_plan(reals(2), reals(3)));
}

TEST(Readers, TellCellsFromText) {
  Value view = canvas();
  Value row = list({view, view});
  EXPECT_THAT(std::get<0>(cell_list(list({view, row, Value::none()}))), ElementsAre(view, row));
  EXPECT_TRUE(std::holds_alternative<NoViews>(cell_list(counting(2))));
  auto mixed = std::get<MixedCell>(cell_list(list({counting(2), view})));
  EXPECT_EQ(mixed.type_name, "View (canvas2d)");
  EXPECT_EQ(mixed.position, 3);
}

TEST(Rationals, AreExactOrRefused) {
  constexpr std::int64_t big = std::int64_t(1) << 62;
  const std::pair<Result<Rat>, std::string_view> cases[] = {
      {Rat::create(6, -4), "-3/2"},
      {Rat::create(0, INT64_MIN), "0/1"},
      {Rat::create(INT64_MIN, INT64_MIN), "1/1"},
      {Rat::create(INT64_MIN, 1), "-9223372036854775808/1"},
      {Rat::create(INT64_MIN, -1), "`/` over Int: -9223372036854775808 / -1 leaves"},
      {Rat::create(7, 0), "`/` over Int: 7 / 0 — a rational"},
      {Rat::sub({1, 2}, {5, 6}), "-1/3"},
      {Rat::add({1, big}, {1, big}), "`+` over Rational: 1/4611686018427387904 + 1/"},
      {Rat::mul({big, 3}, {3, big}), "1/1"},
      {Rat::mul({big, 1}, {2, 1}), "`*` over Rational: 4611686018427387904/1 * 2/1 leaves"},
      {Rat::div({1, 2}, {-3, 4}), "-2/3"},
      {Rat::pow({0, 1}, 0), "1/1"},
      {Rat::pow({-2, 3}, -3), "-27/8"},
      {Rat::pow({2, 1}, 62), "4611686018427387904/1"},
      {Rat::pow({2, 1}, -63), "`^` over Rational: 2/1 ^ -63 leaves"},
      {Rat::pow({0, 1}, -1), "`/` over Rational: 1/1 / 0/1 — division by zero"},
  };
  for (const auto& [result, expected] : cases) EXPECT_THAT(outcome(result), StartsWith(expected));
}

TEST(Rationals, RoundOnceOnTheWayToReals) {
  constexpr std::int64_t edge = std::int64_t(1) << 53;
  EXPECT_EQ((Rat{edge + 1, 1}.to_f64()), 0x1p53);
  EXPECT_EQ((Rat{1000 * (edge + 1) + 1, 1000}.to_f64()), 0x1p53 + 2);
  EXPECT_EQ((Rat{-1, edge + 1}.to_f64()), -std::nextafter(0x1p-53, 0));

  ArrayData ints = ArrayData::create({1}, Elem::vec_of(Elem::integer(), 2), {5, -7}, {3});
  ArrayData fractions = rational::rationalize(ints);
  EXPECT_THAT(fractions.samples(), ElementsAre(5, 1, -7, 1));
  EXPECT_TRUE(rational::derationalize(fractions) == ints.like(reals(2), {5, -7}));
}

TEST(Colors, HexReadsBackForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(cmap::to_hex(*cmap::parse_hex(base::format("{:02X}00{:02x}", byte, 255 - byte))),
              base::format("#{:02x}00{:02x}", byte, 255 - byte));
  }
  EXPECT_EQ(cmap::parse_hex("#F80"), cmap::parse_hex("ff8800"));
  for (auto text : {"#ffff", "#", "", "##fff", "f f", "-1ffff", "0x0000", "éf"}) {
    EXPECT_FALSE(cmap::parse_hex(text)) << text;
  }
  EXPECT_EQ(cmap::to_hex({-1, 2, NAN}), "#00ff00");
  EXPECT_EQ(cmap::to_hex({1, 0.5, 0}), "#ffbc00");
}

TEST(Colors, BlendInOKLab) {
  EXPECT_THAT(cmap::mix({0, 0, 0, 0}, {1, 1, 1, 1}, 0.5),
              Pointwise(DoubleNear(1e-7), {0.125, 0.125, 0.125, 0.5}));
  EXPECT_THAT(cmap::blend({1, 0, 0}, {0.2, 0.5, 0.9}, 1),
              Pointwise(DoubleNear(1e-6), {0.2, 0.5, 0.9}));
  EXPECT_EQ(cmap::to_hex(cmap::from_oklch(0.62796, 0.25768, 29.234)), "#ff0000");
}

TEST(Colors, BlendTheSameEndsAlikeAtEveryWidth) {
  // The ends of the last blend are kept in OKLab; another width or other ends must not reuse them.
  // Each round begins with the ends that the one before it ended with.
  const cmap::Rgba ends[] = {{0.1, 0.7, 0.3, 1}, {0.9, 0.2, 0.6, 0.5}, {0.013, 0.55, 0.91, 1}};
  const auto fresh = [](const cmap::Rgba& a, const cmap::Rgba& b, double t) {
    return cmap::mix_oklab(cmap::in_oklab(a), cmap::in_oklab(b), t);
  };
  for (const num::Width width : {num::Width::F64, num::Width::F32, num::Width::F64}) {
    num::Scope scope(width);
    for (const auto& [from, to] : {std::pair{ends[0], ends[1]},
                                   {ends[1], ends[0]},
                                   {ends[1], ends[2]},
                                   {ends[0], ends[1]}}) {
      for (const double t : {0.0, 0.25, 1.0}) {
        EXPECT_EQ(cmap::mix(from, to, t), fresh(from, to, t)) << t;
      }
    }
  }
}

TEST(Cameras, TurnTheShorterWay) {
  auto [right, up, back] = nav::Camera{nav::Camera::turntable()}.basis();
  EXPECT_THAT(right, Pointwise(DoubleNear(1e-3), {0.866, 0.5, 0.0}));
  EXPECT_THAT(up, Pointwise(DoubleNear(1e-3), {-0.25, 0.433, 0.866}));
  EXPECT_THAT(back, Pointwise(DoubleNear(1e-3), {0.433, -0.75, 0.5}));

  double half = std::sqrt(0.5);
  EXPECT_THAT(nav::Quat::slerp({}, {-half, 0, 0, -half}, 0.5).log_so3(),
              Pointwise(DoubleNear(1e-12), {0.0, 0.0, std::numbers::pi / 4}));
  nav::Quat pose = nav::Camera::turntable();
  EXPECT_THAT(nav::Quat::slerp({half, half, 0, 0}, pose, 1).log_so3(),
              Pointwise(DoubleNear(1e-12), pose.log_so3()));
}

TEST(Ticks, AreRoundAtEveryScale) {
  EXPECT_THAT(*nav::ticks(5, 0, 1), ElementsAre(0, 0.2, 0.4, 0.6, 0.8, 1));
  EXPECT_THAT(*nav::ticks(10, -3.7, 12.2), ElementsAre(-2, 0, 2, 4, 6, 8, 10, 12));
  EXPECT_THAT(*nav::ticks(3, 0, 0.3), ElementsAre(0, 0.1, 0.2, 0.3));
  EXPECT_THAT(*nav::ticks(0, 0, 1), ElementsAre(0, 1));
  EXPECT_THAT(*nav::ticks(2, 0, 1e-14), Pointwise(testing::DoubleEq(), {0.0, 5e-15, 1e-14}));
  EXPECT_FALSE(std::signbit(nav::ticks(1, -0.1, 1)->front()));
  for (double hi : {0.0, -1.0, double(INFINITY), double(NAN), 1.7e308}) {
    EXPECT_THAT(*nav::ticks(1, 0, hi), IsEmpty()) << hi;
  }
  EXPECT_FALSE(nav::ticks(SIZE_MAX, -1, 1));
}

}  // namespace
}  // namespace sorvel::value
