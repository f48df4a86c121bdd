// Sites spelled as the calls that build them. Display, literals and the `fmt` builtin share these
// spellings, each with its own way to print a number.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/value.h"

namespace sorvel::value {

using NumberPrinter = std::string (*)(double);

/// `vec(1.0, 2.0)`
std::string vec_call(base::FunctionRef<std::string(double)> print,
                     std::span<const double> components);

/// `1+2i`, `1-2i`
std::string complex_text_in(base::FunctionRef<std::string(double)> print, double re, double im);

/// `rot(1.5708)`
std::string rot2_call(NumberPrinter print, double cosine, double sine);

/// `rot([0.0, 0.0, 1.5708])`: the axis times the angle, from w, x, y, z.
std::string rot3_call(NumberPrinter print, const std::array<double, 4>& quaternion);

/// `site(4)`, `(2, 3)`
std::string site_call(std::span<const std::int64_t> coordinates);

/// `extent(2, 3)`
std::string extent_call(std::span<const std::int64_t> lengths);

/// The fields of a site of a product fiber, each as a value of its own.
std::vector<Value> fields_of(const ArrayData& site);

/// `Instant(3.0)`, for display. `inner` is the point as a site of its module.
std::string affine_call(std::string_view ctor, const ArrayData& inner);

}  // namespace sorvel::value
