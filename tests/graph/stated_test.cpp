#include "sorvel/graph/stated.h"

#include <gmock/gmock.h>

#include <limits>

#include "sorvel/value/value.h"

namespace sorvel::graph::fit {
namespace {

using testing::HasSubstr;
using value::ArrayData;
using value::Elem;
using value::Value;

const Elem real = Elem::real();
const Elem integer = Elem::integer();

Result<Value> held(const Fit& fit, const Value& value) {
  return Stated{fit, "T", "`x`", "line 3"}.hold(value);
}

Elem product(std::vector<value::Field> fields) { return Elem::product("", "", std::move(fields)); }

Value site_of(const Elem& fiber) {
  return Value::array(ArrayData::rank0(fiber, std::vector(fiber.dim(), 1.0)));
}

TEST(Stated, AValueThatFitsIsSharedNotCopied) {
  Value field = Value::series({1, 2, 3});
  EXPECT_TRUE(held({1, real}, field)->is_same(field));
  Value site = site_of(Elem::site(2));
  EXPECT_TRUE(held({{}, Elem::site(1), {Elem::site(1), Elem::site(2)}}, site)->is_same(site));
}

TEST(Stated, ValuesAreConvertedToTheStatedLayout) {
  Elem patch = Elem::sum("Patch", "Patch", {{"A", real}, {"B", real}});
  Elem body = product({{"m", real}, {"v", Elem::vec_of(real, 2)}});
  struct Case {
    Fit fit;
    Value given, wanted;
  };
  const Case cases[] = {
      {{{}, real}, Value::integer(3), Value::real(3)},
      {{{}, real}, Value::integer(std::numeric_limits<std::int64_t>::max()), Value::real(0x1p63)},
      {{{}, real}, Value::array(ArrayData::rank0_rat(1, 4)), Value::real(0.25)},
      {{{}, Elem::boolean()}, Value::integer(1), Value::boolean(true)},
      {{1, real}, Value::list({Value::integer(1), Value::real(2)}), Value::series({1, 2})},
      {{1, real}, Value::list({}), Value::series({})},
      {{.fiber = real, .optional = true}, Value::none(), Value::none()},
      {{.fiber = Elem::color(), .protocol = true}, Value::str("#fff"), Value::str("#fff")},
      {{{}, Elem::vec_of(real, 2)}, site_of(Elem::site(2)), site_of(Elem::vec_of(real, 2))},
      {{{}, patch},
       site_of(product({{"tag", integer}, {"A", integer}, {"B", real}})),
       site_of(patch)},
      {{{}, body}, site_of(product({{"0", real}, {"1", real}, {"2", integer}})), site_of(body)},
  };
  for (const Case& c : cases) {
    Result<Value> result = held(c.fit, c.given);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->debug(), c.wanted.debug());
  }
}

TEST(Stated, RefusalsSayWhatDoesNotFit) {
  EXPECT_EQ(held({{}, real}, Value::str("a")).error(),
            "`x`: expected `T`, got a Str (a stated fiber describes what one site holds, and a Str "
            "states none); the fiber is stated at line 3");
  Elem xy = product({{"x", integer}, {"y", real}});
  Elem patch = Elem::sum("Patch", "Patch", {{"A", real}, {"B", real}});
  struct Case {
    Fit fit;
    Value given;
    const char* detail;
  };
  const Case cases[] = {
      {{{}, real}, Value::none(), "and `none` states none"},
      {{{}, integer}, Value::real(2), "leaf 0 of `Int` is Int and the value's is Real"},
      {{{}, real}, Value::boolean(true), "is Real and the value's is Bool"},
      {{{}, Elem::boolean()}, Value::real(0.5), "reads 0 and 1, and this value holds 0.5"},
      {{2, real}, Value::series({1}), "got a `Real` at rank 1 (`T` states rank 2 and the value"},
      {{{}, Elem::vec_of(real, 1)}, Value::real(1), "are not one layout"},
      {{{}, Elem::vec_of(real, 1ULL << 50)}, Value::complex(1, 2), "and `Complex` holds 2"},
      {{{}, xy}, site_of(product({{"y", real}, {"x", real}})), "order `y`, `x` where `x`, `y` is"},
      {{{}, xy}, site_of(product({{"x", real}, {"y", real}})), "component `x`: leaf 0 of `Int`"},
      {{{}, xy}, site_of(product({{"x", real}})), "states 2 components and `(x: Real)` states 1"},
      {{{}, patch}, Value::real(1), "`Patch` states the variants `A`, `B` and a value of it"},
      {{{}, Elem::site(1), {Elem::site(1), Elem::site(2)}},
       site_of(Elem::site(3)),
       "`T` holds one of `Site<1>`, `Site<2>`, and `Site<3>` fits none of them"},
  };
  for (const Case& c : cases) {
    Result<Value> result = held(c.fit, c.given);
    ASSERT_FALSE(result) << c.detail;
    EXPECT_THAT(result.error(), HasSubstr(c.detail));
  }
}

TEST(Proto, RefusesOnlyShapesThatCannotFit) {
  Proto frame = Proto::Protocol{"Frame"};
  EXPECT_FALSE(frame.refuses({ArgShape::List, 2}));
  EXPECT_TRUE(frame.refuses({ArgShape::List, 3}));
  EXPECT_FALSE(Proto(Proto::Fiber{real}).refuses({ArgShape::Int}));
  EXPECT_TRUE(Proto(Proto::Fiber{integer}).refuses({ArgShape::Real}));
  EXPECT_TRUE(Proto(Proto::Map{}).refuses({ArgShape::Compound}));
  EXPECT_FALSE(Proto(Proto::Map{}).refuses({ArgShape::Unread}));
}

}  // namespace
}  // namespace sorvel::graph::fit
