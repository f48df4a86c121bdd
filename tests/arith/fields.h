// Small fields to compute with, and a text of any outcome to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "sorvel-eval/eval/arith/binop.h"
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

}  // namespace sorvel_eval::eval::test
