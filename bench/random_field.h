// Inputs for the benchmarks of field operations.
#pragma once

#include <random>
#include <vector>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval {

/// Every leaf lies between 1 and 1000.
inline Value random_field(const Elem& fiber, const Shape& shape = {1'000'000}) {
  static std::mt19937_64 engine;
  std::vector<double> samples(value::site_count(shape) * fiber.dim());
  for (double& sample : samples) sample = std::uniform_real_distribution(1.0, 1000.0)(engine);
  return Value::array(ArrayData::create(shape, fiber, std::move(samples)));
}

}  // namespace sorvel_eval
