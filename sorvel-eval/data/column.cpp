#include "sorvel-eval/data/column.h"

#include <algorithm>
#include <cstring>

namespace sorvel_eval::data::column {
namespace {

using platform::hdf5::Dataset;
using platform::hdf5::Datatype;

bool is_scalar(const Value& value) { return value.is_number() || value.is_bool(); }

std::optional<std::vector<value::Field>> compound_members(const Elem& fiber) {
  if (fiber.is(ElemKind::Rational)) return {{{"num", Elem::integer()}, {"den", Elem::integer()}}};
  if (const value::SumDef* sum = fiber.sum_def()) return compound_members(sum->as_product());
  const value::ProductDef* product = fiber.product_def();
  if (product && std::ranges::all_of(product->fields, &Elem::is_scalar, &value::Field::fiber)) {
    return product->fields;
  }
  return std::nullopt;
}

Datatype number_type(PlaneKind kind) {
  std::size_t size = value::element_bytes(kind);
  if (kind == PlaneKind::F64 || kind == PlaneKind::F32) return Datatype::floating(size);
  return Datatype::integer(size, kind == PlaneKind::I64);
}

/// How one site lies in the file: its leaves packed in order.
struct Record {
  Datatype type;
  std::vector<PlaneKind> leaves;
};

bool is_narrow(const Value& row) {
  return row.is_array() && std::ranges::all_of(row.as_array().planes(), &Plane::holds<float>);
}

Record record_of(std::span<const Value> rows) {
  Elem fiber = fiber_of(rows.front());
  if (auto members = compound_members(fiber)) {
    Record record{Datatype::compound(), {}};
    for (const value::Field& member : *members) {
      record.leaves.push_back(value::plane_kind(member.fiber.leaf_at(0), num::Width::F64));
      record.type.add_member(member.name, number_type(record.leaves.back()));
    }
    return record;
  }
  num::Width width = std::ranges::all_of(rows, is_narrow) ? num::Width::F32 : num::Width::F64;
  PlaneKind kind = value::plane_kind(fiber.leaf().leaf_at(0), width);
  if (fiber.is_scalar()) return {number_type(kind), {kind}};
  return {Datatype::array_of(number_type(kind), fiber.width()), std::vector(fiber.width(), kind)};
}

void pack(const Record& record, std::span<const Value> rows, std::size_t sites, std::byte* out) {
  std::size_t stride = record.type.size;
  for (const Value& row : rows) {
    std::size_t offset = 0;
    for (std::size_t leaf = 0; leaf < record.leaves.size(); ++leaf) {
      plane_of(row, leaf).converted(record.leaves[leaf]).visit([&](auto elements) {
        for (std::size_t site = 0; site < sites; ++site) {
          std::memcpy(out + site * stride + offset, &elements[site], sizeof elements[site]);
        }
      });
      offset += value::element_bytes(record.leaves[leaf]);
    }
    out += sites * stride;
  }
}

/// `shape` holds the axes that stand before those of the rows' own box.
Dataset dataset_of(std::string name, std::vector<Value> rows, std::vector<std::uint64_t> shape) {
  std::size_t sites = 1;
  if (const ArrayData* field = rows.front().if_array()) {
    shape.insert(shape.end(), field->shape().begin(), field->shape().end());
    sites = field->count();
  }
  Record record = record_of(rows);
  auto fill = [record, rows = std::move(rows), sites](std::byte* out) {
    pack(record, rows, sites, out);
  };
  return {std::move(name), record.type, std::move(shape), std::move(fill)};
}

Result<> check_form(std::string_view name, const Value& value, bool single) {
  if (is_scalar(value)) return {};
  if (!value.is_array()) {
    return base::fail(
        "an HDF5 file takes numbers, truth, fields of them, vectors of Real and products of "
        "scalar leaves{}; `{}` is {}",
        single ? ", and a string" : "", name, value.type_name());
  }
  if (array_form(value.as_array().elem())) return {};
  return base::fail(
      "an HDF5 file takes Real, Int and Bool fields, vectors of Real, products of scalar leaves "
      "and sums of them; `{}` is a field of {}",
      name, value.as_array().elem().fmt());
}

Result<> check_kind(std::string_view name, const Value& first, std::size_t row,
                    const Value& value) {
  if (value.kind() == first.kind()) return {};
  return base::fail("`{}`: a series must hold one fiber per name; row 0 is {} and row {} is {}",
                    name, first.is_array() ? "a field" : first.type_name(), row, value.type_name());
}

Result<> check_box(std::string_view name, const ArrayData& first, std::size_t row,
                   const ArrayData& field) {
  if (field.elem() == first.elem() && field.shape() == first.shape()) return {};
  return base::fail(
      "`{}`: a series must hold one fiber and one box per name; row 0 is {} over {} and row {} is "
      "{} over {}",
      name, first.elem().fmt(), first.box_str(), row, field.elem().fmt(), field.box_str());
}

}  // namespace

bool array_form(const Elem& fiber) {
  return fiber.is_scalar() || fiber.is_vec_of(ElemKind::Real) || compound_members(fiber);
}

Elem fiber_of(const Value& value) {
  if (value.is_array()) return value.as_array().elem();
  return value.is_real() ? Elem::real() : value.is_int() ? Elem::integer() : Elem::boolean();
}

Plane plane_of(const Value& row, std::size_t leaf) {
  if (row.is_array()) return row.as_array().plane(leaf);
  if (row.is_real()) return Plane::single(row.as_real());
  return row.is_int() ? Plane::single(row.as_int()) : Plane::single<std::uint8_t>(row.as_bool());
}

Result<> check_row(std::string_view name, const Value& first, std::size_t row, const Value& value) {
  if (row == 0) return check_form(name, value, false);
  TRY(check_kind(name, first, row, value));
  return first.is_array() ? check_box(name, first.as_array(), row, value.as_array()) : Result<>();
}

Result<Dataset> of_rows(std::string name, std::vector<Value> rows) {
  if (rows.empty()) return base::fail("`{}`: no value was sampled", name);
  const Value& first = rows.front();
  std::size_t count = rows.size();
  if (first.is_array() || is_scalar(first)) {
    for (std::size_t row = 1; row < count; ++row) TRY(check_kind(name, first, row, rows[row]));
  }
  for (std::size_t row = 1; first.is_array() && row < count; ++row) {
    TRY(check_box(name, first.as_array(), row, rows[row].as_array()));
  }
  TRY(check_form(name, first, false));
  return dataset_of(std::move(name), std::move(rows), {count});
}

Result<Dataset> of_single(std::string name, const Value& value) {
  if (value.is_str()) return Dataset::of_text(std::move(name), value.as_str());
  TRY(check_form(name, value, true));
  return dataset_of(std::move(name), {value}, {});
}

}  // namespace sorvel_eval::data::column
