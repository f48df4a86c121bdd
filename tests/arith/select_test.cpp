#include "sorvel-eval/eval/select.h"

#include <numeric>
#include <utility>

#include "sorvel/value/map.h"
#include "tests/support/fields.h"

namespace sorvel_eval::eval::test {
namespace {

using select::SelVal;
using Site = SelVal::Site;
using Range = SelVal::Range;
using Rel = SelVal::Rel;

Result<Value> read(const Value& subject, const std::vector<SelVal>& selectors) {
  return select::subscript_value(subject, selectors);
}

/// Ints that count the sites.
Value numbered(Shape shape, Coords start) {
  std::vector<double> samples(value::site_count(shape));
  std::iota(samples.begin(), samples.end(), 0);
  return Value::array(
      ArrayData::create(shape, Elem::integer(), std::move(samples), std::move(start)));
}

TEST(Subscripts, AreGlobalCoordinates) {
  Value line = numbered({10}, {10});
  expect({
      {read(line, {Site{10}}), "0"},
      {read(line, {Rel::site(0)}), "0"},
      {read(line, {Rel::site(-1)}), "9"},
      {read(line, {Site{0}}), "site 0 is outside this field's box 10..20"},
      {read(line, {Rel::site(least)}), "which holds 10 site(s) on this axis"},
      {read(line, {Range{12}}), "Int 12..20: 2; 3; 4; 5; 6; 7; 8; 9"},
      {read(line, {Range{15, 13}}), "Int 15..15: "},
      {read(line, {Rel::span(-3, -1, true)}), "Int 17..20: 7; 8; 9"},
      {read(line, {Range{11, greatest, true}}), "restriction 11..9223372036854775808 reaches"},
      {read(Value::list({integer(1), integer(2), integer(3)}), {Range{1}}), "[2, 3]"},
  });
}

TEST(Subscripts, KeepAndDropAxes) {
  Value block = numbered({2, 3, 4}, {0, -1, 0});
  expect({
      {read(block, {Site{1}, Site{1}, Site{2}}), "22"},
      {read(block, {Range{}, Site{0}, Range{1, 3}}), "Int [0..2, 1..3]: 5; 6; 17; 18"},
      {read(block, {Range{1}, Range{}, Site{3}}), "Int [1..2, -1..2]: 15; 19; 23"},
      {read(block, {Site{1}, Site{1}, Range{3}}), "Int 3..4: 23"},
      {read(block, {Site{0}}), "has rank 3 and the subscript states 1 selector(s)"},
  });
}

TEST(Subscripts, MasksAndGathers) {
  Value pairs = field(vec(2), {1, 2, 3, 4, 5, 6}, 10);
  auto masked = [&](std::vector<double> truths, std::int64_t start) {
    return select::mask_value(pairs.as_array(),
                              field(Elem::boolean(), std::move(truths), start).as_array());
  };
  auto gathered = [&](std::vector<double> sites) {
    return select::gather_value(pairs.as_array(),
                                field(Elem::integer(), std::move(sites), 10).as_array());
  };
  expect({
      {masked({1, 0, 1}, 10), "Vector<Real, 2> 0..2: 1.0 2.0; 5.0 6.0"},
      {masked({0, 1, 0}, 10), "Vector<Real, 2> 0..1: 3.0 4.0"},
      {masked({0, 0, 0}, 10), "Vector<Real, 2> 0..0: "},
      {masked({1, 1, 1}, 0), "the field's is 10..13 and the subscript's is 0..3"},
      {gathered({12, 12, 10}), "Vector<Real, 2> 10..13: 5.0 6.0; 5.0 6.0; 1.0 2.0"},
      {gathered({10, 9, 13}), "the index states 9 at site 11"},
  });
}

TEST(Components, ColourChannelsReadEncoded) {
  Value color = Value::color_rgba(1, 0, 0, 0.25);
  EXPECT_EQ(select::component_value(color, value::CompKey::named("r")), real(1.055 - 0.055));
  EXPECT_EQ(select::component_value(color, value::CompKey::named("a")), real(0.25));
}

TEST(MemberRows, ReadOnlyThoseRowsWhenTheyExist) {
  struct Source : value::MapSource {
    Result<Value> read(std::string_view) const override { return numbered({3, 2}, {}); }
    Result<Value> read_rows(std::string_view, std::size_t first, std::size_t count) const override {
      return base::fail("read {} rows from row {}", count, first);
    }
    std::string debug() const override { return ""; }
  };
  value::Member table{value::Member::Field{Elem::integer(), value::IndexSpace::with_shape({3, 2})}};
  Value map = Value::map(value::MapVal::deferred({{"t", table}}, std::make_shared<Source>()));
  auto rows = [&](std::int64_t start, std::int64_t end) {
    return select::member_rows(std::vector{map, Value::str("t"), integer(start), integer(end)});
  };
  expect({
      {rows(1, 3), "read 2 rows from row 1"},
      {rows(1, 4), "the restriction 1..4 reaches outside"},
      {rows(2, 3), "Int [2..3, 0..2]: 4; 5"},
  });
}

}  // namespace
}  // namespace sorvel_eval::eval::test
