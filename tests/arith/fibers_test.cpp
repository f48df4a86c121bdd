#include "base/depth.h"
#include "sorvel-eval/arith/but.h"
#include "sorvel-eval/arith/construct.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/arith/unary.h"
#include "sorvel/graph/records.h"
#include "tests/support/fields.h"

namespace sorvel_eval::eval::test {
namespace {

using enum BinOp;
using Values = std::vector<Value>;

Elem body(std::size_t width) {
  return Elem::product("Body", "Body", {{"at", vec(width)}, {"to", vec(width)}});
}

Value stated(const std::vector<std::string>& names, const Values& components) {
  return arith::fiber::product_stated(names, components).value();
}

TEST(Products, ComponentsKeepTheirFibers) {
  Elem cell = Elem::product("Cell", "Cell", {{"n", Elem::integer()}, {"z", Elem::complex()}});
  Value cells = *arith::fiber::product_ctor(cell, Values{integer(3), reals({1, 2}, 7)});
  expect({
      {binop(Mul, cells, integer(2)), "Cell 7..9: 6 2.0 0.0; 6 4.0 0.0"},
      {binop(Mul, cells, real(2.5)), "component `n` must stay Int; `*` returns Real there"},
      {binop(Sub, integer(2), cells), "Cell 7..9: -1 1.0 0.0; -1 0.0 0.0"},
      {arith::fiber::product_ctor(cell, Values{real(3), real(1)}),
       "`Cell`: component `n` must be Int"},
      {arith::fiber::product_join("f", cell, Values{integer(1), field(Elem::complex(), {})}),
       "Cell 0..0: "},
  });
}

TEST(Products, CannotNestWithoutBound) {
  Result<Value> nested = real(1);
  for (std::size_t depth = 0; nested && depth <= base::nesting_limit + 1; ++depth) {
    nested = arith::fiber::product_stated(std::vector<std::string>{"a"}, Values{*nested});
  }
  EXPECT_FALSE(nested);
}

TEST(Generics, ArgumentsChooseTheInstance) {
  sorvel::graph::Generic bodies{"Body", {{1, body(1)}, {2, body(2)}, {3, body(3)}}};
  sorvel::graph::Generic points{"Point",
                                {{1, Elem::affine_over(vec(1), "Point<1>", "Point")},
                                 {3, Elem::affine_over(vec(3), "Point<3>", "Point")}}};
  Value flat = one(vec(2), {1, 2});
  expect({
      {arith::fiber::generic_ctor(bodies, Values{flat, flat}), "Body: 1.0 2.0 1.0 2.0"},
      {arith::fiber::generic_ctor(bodies, Values{flat, real(1)}),
       "`to` is Real, which fits no width — it admits 1 through 3"},
      {arith::fiber::generic_ctor(points, Values{integer(1), real(2), real(3)}),
       "Point<3>: 1.0 2.0 3.0"},
      {arith::fiber::generic_ctor(points, Values{real(1), real(2)}),
       "`Point` takes 1, 3 coordinates"},
  });
}

TEST(Sums, ComputeInTheVariantHeld) {
  Elem patch = Elem::sum("Patch", "Patch", {{"Disc", Elem::real()}, {"Box", vec(2)}});
  Value disc = *arith::fiber::variant_ctor(patch, 0, integer(1));
  Value box = *arith::fiber::variant_ctor(patch, 1, one(vec(2), {2, 3}));
  expect({
      {binop(Add, box, box), "Patch: 1 0.0 4.0 6.0"},
      {binop(Sub, integer(3), disc), "Patch: 0 2.0 0.0 0.0"},
      {binop(Add, disc, box), "between Patch holding `Disc` and Patch holding `Box`"},
      {binop(Add, box, real(1)), "`+` over Patch: variant `Box`: `+` with a number needs"},
      {arith::binop::neg(field(patch, {0, 1, 0, 0, -1, 0, 0, 0})), "hold `Disc` and tag -1"},
      {arith::fiber::sum_payload(box, 1), "Vector<Real, 2>: 2.0 3.0"},
  });
}

TEST(But, WritesACopy) {
  Value line = reals({1, 2, 3}, 10);
  auto write = [](const Value& original, std::int64_t key, const Value& written) {
    return arith::fiber::site_but(
        original, std::vector<arith::fiber::ButEntry>{{{integer(key)}, written, true}});
  };
  expect({
      {write(line, 11, integer(9)), "Real 10..13: 1.0; 9.0; 3.0"},
      {arith::fiber::but_merge(line, stated({"12"}, {real(7)})), "Real 10..13: 1.0; 2.0; 7.0"},
      {line, "Real 10..13: 1.0; 2.0; 3.0"},
      {write(line, 0, real(9)), "site 0 is outside 10..13"},
      {write(ints({1, 2}), 0, real(9)), "must be Int; this override gives Real"},
      {write(one(vec(3), {1, 2, 3}), 1, integer(9)), "Vector<Real, 3>: 1.0 9.0 3.0"},
      {write(one(vec(3), {1, 2, 3}), 1, reals({})), "is one value, and this one is a field of 0"},
  });
}

TEST(But, ReplacesComponentsAtEverySite) {
  Value bodies = field(body(2), {1, 2, 3, 4, 5, 6, 7, 8}, 1);
  auto merged = [](const Value& original, const std::string& name, const Value& written) {
    return arith::fiber::but_merge(original, stated({name}, {written}));
  };
  expect({
      {merged(bodies, "to", stated({"1"}, {integer(0)})),
       "Body 1..3: 1.0 2.0 3.0 0.0; 5.0 6.0 7.0 0.0"},
      {merged(bodies, "at", field(vec(2), {0, 0, 9, 9})),
       "Body 1..3: 0.0 0.0 3.0 4.0; 9.0 9.0 7.0 8.0"},
      {merged(bodies, "to", stated({"0"}, {Value::boolean(true)})),
       "component `to.0` must be Real"},
      {merged(fraction(1, 2), "num", integer(4)), "Rational: 2 1"},
      {merged(field(Elem::rational(), {1, 2, 3, 4}), "den", integer(-3)),
       "Rational 0..2: -1 3; -1 1"},
      {merged(fraction(1, 2), "den", integer(0)), "`but`: `/` over Int: 1 / 0"},
  });
  Value grey = *merged(Value::color(0, 0, 0), "r", real(0.5));
  EXPECT_NEAR(grey.as_array().plane(0).real(0), 0.214, 1e-3);
}

}  // namespace
}  // namespace sorvel_eval::eval::test
