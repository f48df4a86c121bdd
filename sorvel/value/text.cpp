#include "sorvel/value/text.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/map.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/rational.h"

namespace sorvel::value {
namespace {

using fmt::fmt_f64;

/// The most items of a List, or sites of a field, that a value's text shows.
constexpr std::size_t item_limit = 8;

std::string decimals(std::span<const std::int64_t> numbers) {
  return base::join(numbers, ", ", [](std::int64_t n) { return std::to_string(n); });
}

std::string bracketed(std::size_t count, base::FunctionRef<std::string(std::size_t)> item_text) {
  std::string text = "[";
  for (std::size_t i = 0; i < std::min(count, item_limit); ++i) {
    if (i > 0) text += ", ";
    text += item_text(i);
  }
  if (count > item_limit) base::append(text, ", … n={}", count);
  return text + "]";
}

std::string color_text(const Rgba& color) {
  cmap::Rgb rgb = cmap::rgb_of(color);
  if (!(color[3] < 1)) return base::format("hex(\"{}\")", cmap::to_hex(rgb));
  auto channel = [](std::uint8_t byte) { return fmt_f64(byte / 255.0); };
  return base::format("rgba({}, {})", base::join(cmap::to_rgb8(rgb), ", ", channel),
                      fmt_f64(color[3]));
}

std::string rational_vec_text(const ArrayData& site) {
  std::string text = "vec(";
  for (std::size_t k = 0; k < site.elem().width(); ++k) {
    base::append(text, "{}{}", k > 0 ? ", " : "", site.rat_at(0, k).fmt());
  }
  return text + ")";
}

std::string product_text(const ArrayData& site) {
  const ProductDef& product = *site.elem().product_def();
  std::vector<Value> fields = fields_of(site);
  std::string text = product.ctor + "(";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    if (product.ctor.empty()) text += product.fields[i].name + ": ";
    text += fields[i].fmt();
  }
  return text + ")";
}

std::string site_text(const ArrayData& site) {
  const Elem& fiber = site.elem();
  if (fiber.is_vec_of(ElemKind::Real)) return vec_call(&fmt_f64, site.samples_owned());
  if (fiber.is_vec_of(ElemKind::Rational)) return rational_vec_text(site);
  switch (fiber.kind()) {
    case ElemKind::Rational: return site.rat_at(0).fmt();
    case ElemKind::Color: return color_text(site.color_at(0));
    case ElemKind::Complex:
      return "complex(" + base::join(site.samples_owned(), ", ", fmt_f64) + ")";
    case ElemKind::Site: return site_call(site.ints_at(0));
    case ElemKind::Extent: return extent_call(site.ints_at(0));
    case ElemKind::SO2: return rot2_call(fmt_f64, site.plane(0).real(0), site.plane(1).real(0));
    case ElemKind::SO3: return rot3_call(fmt_f64, site.quat_at(0));
    case ElemKind::Product: return product_text(site);
    case ElemKind::Affine:
      return affine_call(fiber.affine_def()->ctor, site.part(fiber.affine_def()->module, 0));
    case ElemKind::Real:
    case ElemKind::Int:
    case ElemKind::Bool:
    case ElemKind::Vec:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric:
    case ElemKind::Sum: return "<" + fiber.fmt() + ">";
  }
  std::unreachable();
}

std::string array_text(const ArrayData& field) {
  if (field.rank() == 0) return site_text(field);
  if (field.rank() == 1 && (field.elem().is_scalar() || field.elem().is(ElemKind::Rational))) {
    return bracketed(field.count(), [&](std::size_t i) { return Value::site_of(field, i).fmt(); });
  }
  return base::format("<Array<{}, {}> {}>", field.elem().fmt(), field.rank(), field.box_str());
}

std::string map_text(const MapVal& map) {
  auto entry_text = [](const MapEntry& entry) { return entry.key + ": " + entry.value.preview(); };
  return "{" + base::join(map.iter(), ", ", entry_text) + "}";
}

}  // namespace

std::string vec_call(base::FunctionRef<std::string(double)> print,
                     std::span<const double> components) {
  return "vec(" + base::join(components, ", ", print) + ")";
}

std::string complex_text_in(base::FunctionRef<std::string(double)> print, double re, double im) {
  std::string real_part = print(re);
  return base::format("{}{}{}i", real_part, im < 0 ? "-" : "+", print(std::abs(im)));
}

std::string rot2_call(NumberPrinter print, double cosine, double sine) {
  return "rot(" + print(std::atan2(sine, cosine)) + ")";
}

std::string rot3_call(NumberPrinter print, const std::array<double, 4>& quaternion) {
  return "rot([" + base::join(nav::Quat::of(quaternion).log_so3(), ", ", print) + "])";
}

std::string site_call(std::span<const std::int64_t> coordinates) {
  return (coordinates.size() == 1 ? "site(" : "(") + decimals(coordinates) + ")";
}

std::string extent_call(std::span<const std::int64_t> lengths) {
  return "extent(" + decimals(lengths) + ")";
}

std::vector<Value> fields_of(const ArrayData& site) {
  const ProductDef& product = *site.elem().product_def();
  std::vector<Value> fields;
  for (std::size_t i = 0; i < product.fields.size(); ++i) {
    fields.push_back(Value::array(site.part(product.fields[i].fiber, product.offset(i))));
  }
  return fields;
}

std::string affine_call(std::string_view ctor, const ArrayData& inner) {
  std::string arguments;
  if (inner.elem().is(ElemKind::Int) || inner.elem().is(ElemKind::Extent)) {
    arguments = decimals(inner.ints_at(0));
  } else if (inner.elem().is(ElemKind::Product)) {
    arguments = base::join(fields_of(inner), ", ", [](const Value& field) { return field.fmt(); });
  } else {
    arguments = base::join(inner.samples_owned(), ", ", fmt_f64);
  }
  return base::format("{}({})", ctor, arguments);
}

std::string Value::fmt() const {
  switch (kind()) {
    case Kind::Int: return std::to_string(as_int());
    case Kind::Real: return fmt_f64(as_real());
    case Kind::Bool: return as_bool() ? "true" : "false";
    case Kind::Str: return '"' + as_str() + '"';
    case Kind::Array: return array_text(as_array());
    case Kind::Range: {
      auto [start, end, inclusive] = as_range();
      return base::format("{}{}{}", start, inclusive ? "..=" : "..", end);
    }
    case Kind::Rel: return as_rel().fmt();
    case Kind::List:
      return bracketed(as_list().size(), [this](std::size_t i) { return as_list()[i].fmt(); });
    case Kind::Frame:
      return base::format("[{}, {}]", fmt_f64(as_frame().lo), fmt_f64(as_frame().hi));
    case Kind::Map: return map_text(as_map());
    case Kind::View: return "<" + base::replace_all(preview(), " · ", " ") + ">";
    case Kind::Absent: return "—";
    case Kind::None: return "none";
  }
  base::unreachable("a value has no such kind");
}

}  // namespace sorvel::value
