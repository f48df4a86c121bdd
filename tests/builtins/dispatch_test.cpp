#include "sorvel-eval/builtins/dispatch.h"

#include <gtest/gtest.h>

#include "sorvel-eval/builtins/law.h"
#include "sorvel-eval/builtins/structural_rows.h"
#include "sorvel/value/map.h"
#include "tests/support/document.h"

namespace sorvel_eval::builtins {
namespace {

// A handler reads its arguments unchecked wherever it trusts its signature.
TEST(Dispatch, AnyArgumentsEndInAValueOrASentence) {
  test::Document document(R"(
fiber Patch = (Disc: Real | Box: Vector<Real, 2>)
xs = for i in 2..4 { 0.5 * i }
main = [
  none, 0, 2, -9223372036854775807, 0.5, 0.0 / 0.0, true, 1 / 3, 1..3, rel(-1), { a: 1 }
  "", "#f00", "circle", "linear", "segment", "face", "flat", "c", "auto", ["c"]
  [], [0, 1], [0, 1, 0], [[0], [1]], xs, xs[2..2], reshape(xs, [1, 2]), array([0, 1]), xs > 1.0
  vec(xs, 1), vec(xs[2..2], 1, 1), vec(1, 2, 3), complex(1, 2), rot(1.0), mat([1, 2]), site(1)
  extent(1), space(xs), rgb(xs, 0, 0), (x: xs, n: 1), array([Patch(Disc: 1.0)]), line(xs)
])");
  Value::List pool = document.value("main").as_list();
  pool.push_back(Value::absent());

  std::uint64_t state = 1;
  auto draw = [&] { return pool[((state = state * 6364136223846793005 + 1) >> 33) % pool.size()]; };
  auto fitting = [&](const law::Param& param) {
    Value value = draw();
    while (!law::adapt_slot("", param, value)) value = draw();
    return value;
  };
  for (const HandlerRow& row : structural::rows) {
    std::span<const law::BuiltinSig> overloads = law::overloads(row.name());
    for (std::size_t round = 0; round < 500; ++round) {
      Value::List arguments;
      if (overloads.empty()) {
        while (arguments.size() < row.arity.least + round % 2) arguments.push_back(draw());
      } else {
        const law::BuiltinSig& signature = overloads[round % overloads.size()];
        for (const law::Param& param : signature.params) arguments.push_back(fitting(param));
        for (const law::Param& param : signature.config) arguments.push_back(fitting(param));
      }
      Result<Value> result = call_builtin(row.name(), arguments);
      if (row.id == sorvel::builtins::BuiltinId::Refuse) continue;
      ASSERT_NE(result ? result->debug() : result.error(), "") << row.name();
    }
  }
}

TEST(Dispatch, ValuesAndMergeRefuseAnUnreadableEntryNamingIt) {
  struct Source : value::MapSource {
    Result<Value> read(std::string_view key) const override {
      return key == "good" ? Result<Value>(Value::integer(1)) : base::fail("torn");
    }
    Result<Value> read_rows(std::string_view key, std::size_t, std::size_t) const override {
      return read(key);
    }
    std::string debug() const override { return "source"; }
  };
  value::Member unread = {value::Member::Group{}};
  Value map = Value::map(
      value::MapVal::deferred({{"bad", unread}, {"good", unread}}, std::make_shared<Source>()));
  EXPECT_EQ(call_builtin("values", std::array{map}).error(), "`values`: `bad`: torn");
  EXPECT_EQ(call_builtin("merge", std::array{map, map}).error(), "`merge`: `bad`: torn");
}

TEST(Dispatch, ColorsAreStoredInLinearLight) {
  Value color = test::Document("main = rgb(0.5, -0.2, 1.5)").value("main");
  auto [red, green, blue, alpha] = color.as_array().color_at(0);
  EXPECT_NEAR(red, 0.21404, 1e-5);
  EXPECT_EQ(green, -0.2 / 12.92);
  EXPECT_GT(blue, 1.5);
  EXPECT_EQ(alpha, 1);
}

TEST(Dispatch, BlendsNarrowEachOperationAtSinglePrecision) {
  num::Scope single(num::Width::F32);
  auto pair = [](double a, double b) { return Value::list({Value::real(a), Value::real(b)}); };
  float t = (0.3f - 0.1f) / (0.7f - 0.1f);
  Value expected = Value::real(1.1f + (9.7f - 1.1f) * t);
  EXPECT_EQ(*call_builtin("interp", std::array{pair(0.1, 0.7), pair(1.1, 9.7), Value::real(0.3)}),
            expected);
  EXPECT_EQ(*call_builtin("mix", std::array{Value::real(1.1), Value::real(9.7), Value::real(t)}),
            expected);
}

}  // namespace
}  // namespace sorvel_eval::builtins
