// Fibers, planes, fields, values and maps: their layout, their sharing and their lifetimes.
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/depth.h"
#include "sorvel/value/home.h"
#include "sorvel/value/read.h"
#include "sorvel/value/store.h"
#include "tests/value/samples.h"

namespace {
thread_local std::size_t allocations = 0;
}

// Not inlined, or the compiler takes the pairing of `new` with `free` for a mistake.
[[gnu::noinline]] void* operator new(std::size_t bytes) {
  ++allocations;
  return std::malloc(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return operator new(bytes);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace sorvel::value {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Ints = std::vector<std::int64_t>;

template <class Work>
std::size_t allocations_of(Work work) {
  std::size_t before = allocations;
  work();
  return allocations - before;
}

TEST(Fibers, CountTheirPlanesAndSpellThemselves) {
  const std::tuple<Elem, std::size_t, std::string_view> cases[] = {
      {Elem::vec_of(reals(3), 2), 6, "Vector<Vector<Real, 3>, 2>"},
      {Elem::vec_of(Elem::rational(), 20), 40, "Vector<Rational, 20>"},
      {Elem::mat(2, 3), 6, "Mat<2, 3>"},
      {Elem::metric(3), 6, "Metric<3>"},
      {Elem::form(0, 3), 1, "Form<0, 3>"},
      {Elem::form(1, 3), 3, "Covector<Real, 3>"},
      {Elem::form(4, 3), 0, "Form<4, 3>"},
      {Elem::form(99, 100), 100, "Form<99, 100>"},
      {Elem::form(1ul << 40, 1ul << 41), SIZE_MAX, "Form<1099511627776, 2199023255552>"},
      {Elem::mat(1ul << 32, 1ul << 32), SIZE_MAX, "Mat<4294967296, 4294967296>"},
      {Elem::product("", "", {}), 0, "()"},
      {patch().sum_def()->as_product(), 4, "(tag: Int, Disc: Real, Box: Vector<Real, 2>)"},
      {Elem::sum("", "", {{"A", Elem::so2()}, {"B", Elem::boolean()}}), 4, "(A: SO2 | B: Bool)"},
      {Elem::affine_over(Elem::real(), "", ""), 1, "affine Real"},
      {Elem::affine_over(Elem::extent(2), "Cell", "Cell"), 2, "Site<2>"},
      {Elem::vec_of(Elem::vec_of(Elem::integer(), 2), 3).complexified(), 12,
       "Vector<Vector<Complex, 2>, 3>"},
  };
  for (const auto& [fiber, dim, text] : cases) {
    EXPECT_EQ(fiber.fmt(), text);
    EXPECT_EQ(fiber.dim(), dim) << text;
  }
}

TEST(Fibers, NestedLeavesComeInPlaneOrder) {
  Elem inner = Elem::sum("", "", {{"A", Elem::real()}, {"B", Elem::boolean()}});
  using enum Leaf;
  EXPECT_THAT(Elem::product("", "", {{"x", Elem::real()}, {"s", Elem::vec_of(inner, 2)}}).leaves(),
              ElementsAre(Real, Int, Real, Bool, Int, Real, Bool));
}

TEST(Fibers, EqualityIgnoresDeclaredNamesButNotFieldNames) {
  EXPECT_EQ(point("P"), point("Q"));
  EXPECT_EQ(point("P").hash(), point("Q").hash());
  EXPECT_NE(point(), Elem::product("Point", "Point", {{"x", Elem::real()}, {"z", Elem::real()}}));
  EXPECT_EQ(reals(100), reals(100));
  EXPECT_NE(Elem::mat(2, 3), Elem::mat(3, 2));
  EXPECT_NE(Elem::site(2), Elem::extent(2));
}

TEST(Fibers, KeysFindTheirPlaneOrSayWhyNot) {
  Elem instant = Elem::affine_over(Elem::real(), "Instant", "Instant");
  const std::tuple<Elem, CompKey, std::string_view> cases[] = {
      {Elem::metric(3), CompKey::at({2, 0}), "Real at 2"},
      {Elem::metric(3), CompKey::at({0, 2}), "Real at 2"},
      {Elem::metric(3), CompKey::at({2, 2}), "Real at 5"},
      {Elem::mat(2, 3), CompKey::at({1, 2}), "Real at 5"},
      {Elem::vec_of(reals(3), 2), CompKey::read("+1"), "Vector<Real, 3> at 3"},
      {Elem::color(), CompKey::read("a"), "Real at 3"},
      {camera_fiber(), CompKey::read("distance"), "Real at 7"},
      {instant, CompKey::read("0"), "Real at 0"},
      {instant, CompKey::read("1"), "of a Instant must be its one coordinate"},
      {Elem::mat(2, 3), CompKey::at({2, 0}),
       "below 2 and a column below 3; this key states (2, 0)"},
      {reals(2), CompKey::read("99999999999999999999"), "must be named by its position"},
      {point(), CompKey::at({0, 1}), "the position `(0, 1)` — its components are x, y"},
      {patch(), CompKey::read("Disc"), "its variants are Disc, Box"},
  };
  for (const auto& [fiber, key, expected] : cases) {
    Result<Component> part = fiber.component(key);
    EXPECT_THAT(part ? base::format("{} at {}", part->fiber.fmt(), part->offset) : part.error(),
                HasSubstr(expected));
  }
}

TEST(Planes, ConversionsSaturateAndTakeNaNForTrue) {
  EXPECT_THAT(
      Plane::from_reals(Leaf::Int, {1.9, -1.9, NAN, 1e300, -1e300}).elements<std::int64_t>(),
      ElementsAre(1, -1, 0, INT64_MAX, INT64_MIN));
  EXPECT_THAT(Plane::from_reals(Leaf::Bool, {0.0, -0.0, NAN, 0.5}).elements<std::uint8_t>(),
              ElementsAre(0, 0, 1, 1));
  Plane floats = Plane::single(0.5f);
  floats.extend_from(Plane::of(Ints{16777217, 2}));
  floats.extend_from(floats);
  EXPECT_THAT(floats.elements<float>(), ElementsAre(0.5, 16777216, 2, 0.5, 16777216, 2));
  EXPECT_NE(Plane::single(1.0), Plane::single(1.0f));
  EXPECT_EQ(Plane::single(INT64_MAX - 1).repeat(0, 2), Plane::of(Ints(2, INT64_MAX - 1)));
}

TEST(Planes, OnlyASoleOwnerWritesInPlace) {
  Plane plane = Plane::empty(Leaf::Real, 8);
  plane.extend_from(Plane::of<double>({4, 9}));
  Plane grown = plane;
  grown.push(Sample::integer(16));
  plane.push(Sample::real(25));
  EXPECT_THAT(un(num::Un::Sqrt, grown).elements<double>(), ElementsAre(2, 3, 4));
  EXPECT_THAT(grown.elements<double>(), ElementsAre(4, 9, 16));

  const void* memory = plane.data();
  Plane roots = un(num::Un::Sqrt, std::move(plane));
  EXPECT_EQ(roots.data(), memory);
  EXPECT_THAT(bi(num::Bi::Min, Plane::single(4.0), roots).elements<double>(), ElementsAre(2, 3, 4));
}

TEST(Planes, AdoptedMemoryIsNeverWrittenAndComesBackWithTheLastHandle) {
  const double memory[] = {1, 2, 3};
  int released = 0;
  Plane plane = Plane::adopt(PlaneKind::F64, memory, 3, [&released] { ++released; });
  Value holder = Value::array(ArrayData::from_planes({3}, Elem::real(), {plane}));
  plane = Plane();
  EXPECT_EQ(holder.as_array().samples().data(), memory);
  EXPECT_EQ(released, 0);

  Planes planes = std::move(holder).into_array().into_planes();
  planes[0].set(0, Sample::real(9));
  EXPECT_THAT(planes[0].elements<double>(), ElementsAre(9, 2, 3));
  EXPECT_EQ(memory[0], 1);
  EXPECT_EQ(released, 1);
}

TEST(Fields, SamplesSplitIntoPlanesAtTheComputeWidth) {
  num::Scope single(num::Width::F32);
  ArrayData built = ArrayData::create({2}, Elem::complex(), {0.1, 2, 3, 4}, {0});
  EXPECT_THAT(built.plane(0).elements<float>(), ElementsAre(0.1f, 3));
  EXPECT_THAT(built.samples(), ElementsAre(0.1f, 2, 3, 4));
  EXPECT_THAT(built.read().at(1), ElementsAre(3, 4));

  auto writer = store::SiteWrite::with_capacity(Elem::complex(), 1);
  writer.push(0.1, 2);
  writer.push(3, 4);
  EXPECT_EQ(std::move(writer).finish({2}, Elem::complex()), built);
}

TEST(Fields, SizesThatCannotBeHeldAreRefused) {
  EXPECT_EQ(checked_sites(Shape{3, 4}, reals(3)), 12);
  EXPECT_EQ(checked_sites(Shape{SIZE_MAX, SIZE_MAX, 0}, Elem::real()), 0);
  EXPECT_FALSE(checked_sites(Shape{1ul << 32, 1ul << 32}, Elem::boolean()));
  EXPECT_FALSE(checked_sites(Shape{0}, reals(1ul << 50)));
}

struct FakeDevice : home::Device {
  Planes read_planes() const override {
    home::copies::note_to_host();
    return {Plane::of<double>({1, 2})};
  }
  const void* device() const override { return nullptr; }
  std::size_t bytes() const override { return 8; }
};

TEST(Fields, ADeviceFieldIsFetchedOnceAndOnlyToBeRead) {
  ArrayData remote = ArrayData::on_device({2}, Elem::real(), std::make_shared<FakeDevice>());
  std::uint64_t before = home::copies::to_host;
  Value held = list({Value::array(remote)});
  EXPECT_TRUE(remote == held.as_list()[0].as_array());
  EXPECT_FALSE(remote.same_bytes(ArrayData::series({1, 2})));
  EXPECT_EQ(residence(held), "device");
  EXPECT_EQ(bytes(held), 8);
  EXPECT_EQ(home::copies::to_host, before);

  EXPECT_TRUE(remote == ArrayData::series({1, 2}));
  EXPECT_THAT(ArrayData(remote).samples(), ElementsAre(1, 2));
  EXPECT_EQ(home::copies::to_host, before + 1);
}

TEST(Values, CopiesShareAndSmallSitesCostOneAllocation) {
  Value points = field({2}, point(), {1, 2, 3, 4});
  for (const Value& value : {Value::str(std::string(99, 'x')), counting(3), points, canvas()}) {
    EXPECT_EQ(allocations_of([&] { Value copy = value; }), 0);
  }
  EXPECT_EQ(component(points, "y")->as_array().plane().data(), points.as_array().plane(1).data());
  EXPECT_EQ(allocations_of([] { Value::color(1, 0, 0); }), 1);
  EXPECT_EQ(allocations_of([] { Value::vecr(std::array{1.0, 2.0, 3.0}); }), 1);
  EXPECT_EQ(allocations_of([&] { Value::site_of(points.as_array(), 1); }), 1);
}

TEST(Values, APayloadIsMovedOutOnlyFromItsSoleHolder) {
  Value items = counting(3);
  const Value* memory = items.as_list().data();
  EXPECT_NE(Value(items).into_list().data(), memory);
  EXPECT_EQ(std::move(items).into_list().data(), memory);
}

TEST(Values, NothingThatHoldsNaNEqualsItself) {
  ArrayRef gap = ArrayData::series({NAN});
  Value cloud = Value::view({ElemVal{ElemVal::Cloud{gap, gap, gap}}});
  for (const Value& value :
       {real(NAN), Value::frame(0, NAN), Value::array(gap), list({real(NAN)}), cloud}) {
    EXPECT_NE(value, value);
  }
  EXPECT_NE(whole(1), real(1));
  EXPECT_EQ(site(Elem::integer(), {2.9}), whole(2));
}

TEST(Values, NestingIsRefusedPastTheLimit) {
  Value (*const wrappers[])(Value) = {
      [](Value inner) {
        return list({whole(0), std::move(inner)});
      },
      [](Value inner) {
        return map({{"k", inner}});
      },
      [](Value inner) {
        return canvas({{{}, Child::Walk{{inner}}}});
      },
      [](Value inner) {
        return Value::view(
            {ControlVal{.writes = {{.bound = {{{}, FoldFrame{std::move(inner)}}}}}}});
      },
  };
  for (auto wrap : wrappers) {
    Value nested;
    for (std::size_t level = 0; level < base::nesting_limit; ++level) nested = wrap(nested);
    EXPECT_TRUE(within_depth(nested));
    EXPECT_FALSE(within_depth(wrap(nested)));
  }
  Elem fiber;
  while (within_depth(fiber)) fiber = Elem::product("", "", {{"v", Elem::vec_of(fiber, 1)}});
  EXPECT_EQ(fiber.depth(), base::nesting_limit + 2);
}

TEST(Values, AGestureKeepsWhatOneSiteCanHold) {
  Value payload = Value::gesture({{"at", field({1, 1}, reals(2), {0.25, 0.5})},
                                  {"label", Value::str("x")},
                                  {"many", Value::series({1, 2})},
                                  {"factor", whole(3)}});
  EXPECT_EQ(payload.fmt(), "(at: vec(0.25, 0.5), factor: 3)");
}

TEST(Maps, ThreadsThatMeetAtAnUnreadEntryCauseOneRead) {
  auto source = std::make_shared<CountingSource>();
  Value lazy = lazy_map(source);
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([lazy] { EXPECT_EQ(lazy.entry("u"), Value::series({1, 2, 3})); });
  }
  readers.clear();
  EXPECT_EQ(source->reads, 1);
}

TEST(Maps, RowsLeaveAnEntryUnreadAndAFailureIsKept) {
  auto source = std::make_shared<CountingSource>();
  Value lazy = lazy_map(source);
  const MapVal& entries = lazy.as_map();
  std::string key = lazy.debug();
  EXPECT_EQ(outcome(*entries.rows("u", 1, 2)), "1..3");
  EXPECT_FALSE(entries.rows("n", 0, 1));
  EXPECT_EQ(lazy.preview(), "u n bad");
  EXPECT_EQ(bytes(lazy), 8);
  EXPECT_EQ(outcome(lazy.entry("c")), "no key `c` — this Map holds `u`, `n`, `bad`");
  EXPECT_EQ(source->reads, 0);

  EXPECT_EQ(lazy.fmt(), "{u: n=3 [1.0, 3.0], n: 7}");
  EXPECT_EQ(outcome(lazy.entry("bad")), "unreadable");
  EXPECT_EQ(entries.held_at(2), nullptr);
  EXPECT_FALSE(entries.rows("u", 1, 2));
  EXPECT_EQ(lazy, lazy);
  EXPECT_EQ(lazy.debug(), key);
  EXPECT_EQ(source->reads, 2);
}

}  // namespace
}  // namespace sorvel::value
