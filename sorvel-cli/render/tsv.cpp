// The cells of a table. A program reads them back, so nothing is rounded or cut short, and no
// character of a text can end a cell, a row or reach the terminal as a command.
#include "sorvel-cli/render/render.h"

#include <cmath>

#include "base/text.h"
#include "sorvel/present/literal.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/map.h"
#include "sorvel/value/text.h"

namespace sorvel_cli::render {
namespace {

using sorvel::value::ArrayData;
using sorvel::value::ElemKind;
using sorvel::value::Value;

std::string cell(const Value& value);

/// NaN and the infinities have no digits to keep, and are written as everywhere else.
std::string number(double x) {
  return std::isfinite(x) ? sorvel::fmt::round_trip(x) : sorvel::fmt::fmt_f64(x);
}

std::string numbers(std::span<const double> samples) { return base::join(samples, ", ", number); }

std::string product_cell(const ArrayData& site) {
  const sorvel::value::ProductDef& product = *site.elem().product_def();
  std::vector<Value> fields = sorvel::value::fields_of(site);
  std::string text = product.ctor + "(";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    if (product.ctor.empty()) text += product.fields[i].name + ": ";
    text += cell(fields[i]);
  }
  return text + ")";
}

/// The variant by name, and its payload.
std::string sum_cell(const ArrayData& site) {
  const sorvel::value::SumDef& sum = *site.elem().sum_def();
  auto index = static_cast<std::size_t>(site.int_at(0));
  if (index >= sum.variants.size()) return Value::array(site).fmt();
  std::string head = sum.ctor.empty() ? site.elem().fmt() : sum.ctor;
  const sorvel::value::Field& variant = sum.variants[index];
  Value payload = Value::array(site.part(variant.fiber, sum.offset(index)));
  return base::format("{}({}: {})", head, variant.name, cell(payload));
}

std::string affine_cell(const ArrayData& site) {
  const sorvel::value::AffineDef& affine = *site.elem().affine_def();
  ArrayData inner = site.part(affine.module, 0);
  if (affine.module.is(ElemKind::Int) || affine.module.is(ElemKind::Extent)) {
    return Value::array(site).fmt();
  }
  if (affine.module.is(ElemKind::Product)) {
    return affine.ctor + "(" + base::join(sorvel::value::fields_of(inner), ", ", cell) + ")";
  }
  return affine.ctor + "(" + numbers(inner.samples_owned()) + ")";
}

std::string site_cell(const ArrayData& site) {
  const sorvel::value::Elem& fiber = site.elem();
  if (fiber.is_scalar()) return cell(Value::site_of(site, 0));
  if (fiber.is_vec_of(ElemKind::Real)) return sorvel::value::vec_call(number, site.samples_owned());
  switch (fiber.kind()) {
    case ElemKind::Complex: return "complex(" + numbers(site.samples_owned()) + ")";
    case ElemKind::SO2:
      return sorvel::value::rot2_call(number, site.plane(0).real(0), site.plane(1).real(0));
    case ElemKind::SO3: return sorvel::value::rot3_call(number, site.quat_at(0));
    case ElemKind::Product: return product_cell(site);
    case ElemKind::Sum: return sum_cell(site);
    case ElemKind::Affine: return affine_cell(site);
    case ElemKind::Real:
    case ElemKind::Int:
    case ElemKind::Bool:
    case ElemKind::Vec:
    case ElemKind::Rational:
    case ElemKind::Color:
    case ElemKind::Site:
    case ElemKind::Extent:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric: break;
  }
  // Exact already, or written without numbers.
  return Value::array(site).fmt();
}

/// The sites of axis `axis` on, from site number `first`, nested one bracket per axis.
std::string sites_cell(const ArrayData& field, std::size_t axis, std::size_t first) {
  std::size_t stride = sorvel::value::site_count(std::span(field.shape()).subspan(axis + 1));
  std::string text = "[";
  for (std::size_t i = 0; i < field.shape()[axis]; ++i) {
    if (i > 0) text += ", ";
    std::size_t site = first + i * stride;
    text += axis + 1 < field.rank() ? sites_cell(field, axis + 1, site)
                                    : site_cell(field.site_at(site));
  }
  return text + "]";
}

std::string map_cell(const sorvel::value::MapVal& map) {
  return "{" +
         base::join(map.iter(), ", ",
                    [](const sorvel::value::MapEntry& entry) {
                      return sorvel::literal::map_key(entry.key) + ": " + cell(entry.value);
                    }) +
         "}";
}

std::string cell(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Real: return number(value.as_real());
    case Value::Kind::Str: return sorvel::literal::one_line_string(value.as_str());
    case Value::Kind::List: return "[" + base::join(value.as_list(), ", ", cell) + "]";
    case Value::Kind::Map: return map_cell(value.as_map());
    case Value::Kind::Frame:
      return "[" + number(value.as_frame().lo) + ", " + number(value.as_frame().hi) + "]";
    case Value::Kind::Array: {
      const ArrayData& field = value.as_array();
      return field.rank() == 0 ? site_cell(field) : sites_cell(field, 0, 0);
    }
    case Value::Kind::Int:
    case Value::Kind::Bool:
    case Value::Kind::Range:
    case Value::Kind::Rel:
    case Value::Kind::View:
    case Value::Kind::Absent:
    case Value::Kind::None: break;
  }
  return value.fmt();
}

}  // namespace

std::string tsv(const Value& value) { return cell(value); }

}  // namespace sorvel_cli::render
