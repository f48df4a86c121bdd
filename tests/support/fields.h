// Small fields to compute with, and a text of any outcome to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "sorvel-eval/arith/binop.h"
#include "sorvel/value/fmt.h"

namespace sorvel_eval::eval::test {

using arith::BinOp;
using arith::binop::binop;

inline constexpr std::int64_t greatest = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();

inline Value integer(std::int64_t n) { return Value::integer(n); }
inline Value real(double x) { return Value::real(x); }
inline Value fraction(std::int64_t n, std::int64_t d) {
  return Value::array(ArrayData::rank0_rat(n, d));
}
inline Value ints(std::vector<std::int64_t> values) {
  return Value::array(ArrayData::ints(std::move(values)));
}
inline Elem vec(std::size_t width) { return Elem::vec_of(Elem::real(), width); }

inline Value one(const Elem& fiber, std::vector<double> samples) {
  return Value::array(ArrayData::rank0(fiber, samples));
}

/// A field of rank 1.
inline Value field(const Elem& fiber, std::vector<double> samples, std::int64_t start = 0) {
  std::size_t sites = samples.size() / fiber.dim();
  return Value::array(ArrayData::create({sites}, fiber, std::move(samples), {start}));
}

inline Value reals(std::vector<double> samples, std::int64_t start = 0) {
  return field(Elem::real(), std::move(samples), start);
}

/// A refusal as its sentence, and an array as `Complex 0..2: 1.0 2.0; 3.0 4.0`.
inline std::string shown(const Result<Value>& outcome) {
  if (!outcome) return outcome.error();
  const ArrayData* array = outcome->if_array();
  if (!array) return outcome->fmt();
  auto leaf = [](Sample sample) {
    return sample.leaf() == Leaf::Real ? sorvel::fmt::round_trip(sample.as_real())
                                       : std::to_string(sample.as_int());
  };
  std::vector<std::string> sites;
  for (std::size_t site = 0; site < array->count(); ++site) {
    sites.push_back(base::join(array->samples_at(site), " ", leaf));
  }
  return base::format("{}{}: {}", array->elem().fmt(),
                      array->rank() ? " " + array->space().fmt() : "", base::join(sites, "; "));
}

struct Case {
  Result<Value> outcome;
  std::string expected;  ///< All of a value's text, or a part of a refusal.
};

inline void expect(const std::vector<Case>& cases) {
  for (const auto& [outcome, expected] : cases) {
    if (outcome) {
      EXPECT_EQ(shown(outcome), expected);
    } else {
      EXPECT_TRUE(outcome.error().contains(expected) && expected.size() > 15)
          << "expected: " << expected << "\n refused: " << outcome.error();
    }
  }
}

/// A single value, a field and an empty field of every fiber, and every other kind of value.
inline std::vector<Value> every_operand() {
  Elem pair = Elem::product("Pair", "Pair", {{"n", Elem::integer()}, {"v", vec(2)}});
  Elem choice = Elem::sum("Choice", "Choice", {{"A", Elem::real()}, {"B", vec(2)}});
  std::vector<Elem> fibers = {Elem::real(),
                              Elem::integer(),
                              Elem::rational(),
                              Elem::boolean(),
                              Elem::color(),
                              Elem::complex(),
                              Elem::site(2),
                              Elem::extent(2),
                              Elem::so2(),
                              Elem::so3(),
                              Elem::mat(2, 2),
                              Elem::mat(2, 0),
                              Elem::form(1, 2),
                              Elem::form(0, 2),
                              Elem::metric(2),
                              vec(3),
                              vec(0),
                              pair,
                              choice,
                              Elem::affine_over(Elem::real(), "Instant", "Instant"),
                              Elem::affine_over(pair, "State", "State")};
  for (const Elem& element : {Elem::real(), Elem::integer(), Elem::rational(), Elem::complex(),
                              Elem::boolean(), pair, choice}) {
    fibers.push_back(Elem::vec_of(element, 2));
  }
  std::vector<Value> operands = {Value::str("a"),    Value::range(0, 2), Value::list({real(1)}),
                                 Value::frame(0, 1), Value::absent(),    Value::none()};
  for (const Elem& fiber : fibers) {
    for (const Shape& shape : {Shape{}, Shape{2}, Shape{0}}) {
      std::vector<double> ones(value::site_count(shape) * fiber.dim(), 1.0);
      operands.push_back(Value::array(ArrayData::create(shape, fiber, std::move(ones))));
    }
  }
  return operands;
}

/// A sentence, or a value whose planes suit its fiber and its box.
inline bool is_sound(const Result<Value>& outcome) {
  if (!outcome) return !outcome.error().empty();
  const ArrayData* array = outcome->if_array();
  if (!array) return true;
  if (array->planes().size() != array->elem().dim()) return false;
  for (std::size_t p = 0; p < array->elem().dim(); ++p) {
    const Plane& plane = array->plane(p);
    if (plane.size() != array->count()) return false;
    if (plane.kind() != value::plane_kind(array->elem().leaf_at(p))) return false;
  }
  return true;
}

}  // namespace sorvel_eval::eval::test
