#include "sorvel-eval/builtins/array/reshape.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sorvel-eval/builtins/array/construct.h"
#include "sorvel-eval/builtins/math/exact.h"
#include "sorvel-eval/builtins/math/order.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel-eval/builtins/sites.h"

namespace sorvel_eval::builtins::array {
namespace {

using eval::arith::is_real_or_int;

/// What `want_series` reads, as a Real plane at the compute width.
Result<Plane> series_plane(std::string_view name, const Value& value) {
  const ArrayData* field = value.if_array();
  if (field && field->is_series()) return field->plane().converted(value::plane_kind(Leaf::Real));
  return Plane::from_reals(Leaf::Real, TRY(want_series(name, value)));
}

/// A field as it is, and any other value as a series.
Result<ArrayRef> samples_of(std::string_view name, const Value& value) {
  if (value.is_array()) return value.array_ref();
  return ArrayData::series(TRY(want_series(name, value)));
}

Value at_origin(const ArrayData& field, Shape shape) {
  return Value::array(ArrayData::from_planes(std::move(shape), field.elem(), field.planes()));
}

/// The field of rank 1 that has the sites of `head` and then those of `tail`, `count` in all.
Result<Value> joined(const Elem& fiber, const Planes& head, const Planes& tail, std::size_t count,
                     Coords start = {}) {
  Shape shape = {count};
  TRY(value::checked_sites(shape, fiber));
  Planes planes;
  for (std::size_t p = 0; p < head.size(); ++p) planes.push_back(plane_concat(head[p], tail[p]));
  return Value::array(ArrayData::from_planes(shape, fiber, std::move(planes), std::move(start)));
}

Result<Planes> fraction_planes(std::string_view name, const Value& item) {
  if (item.is_int()) return Planes{Plane::single(item.as_int()), Plane::single<std::int64_t>(1)};
  if (const ArrayData* fraction = item.if_site(ElemKind::Rational)) return fraction->planes();
  return base::fail(
      "`{}` grows a field of fractions by one fraction; this item is {} — a whole number is the "
      "fraction over one, and a Real leaves ℚ (R:rational-fiber)",
      name, item.type_name());
}

/// Goes by square blocks, so that the strided side stays in the cache too.
template <class T>
void transpose_into(T* out, const T* in, std::size_t rows, std::size_t columns) {
  constexpr std::size_t block = 32;
  for (std::size_t top = 0; top < rows; top += block) {
    std::size_t bottom = std::min(top + block, rows);
    for (std::size_t left = 0; left < columns; left += block) {
      for (std::size_t j = left; j < std::min(left + block, columns); ++j) {
        for (std::size_t i = top; i < bottom; ++i) out[j * rows + i] = in[i * columns + j];
      }
    }
  }
}

Plane swapped(const Plane& plane, std::size_t rows, std::size_t columns) {
  if (plane.size() == 0) return plane;
  Plane result = Plane::uninitialized(plane.kind(), plane.size());
  plane.visit([&]<class T>(std::span<const T> in) {
    transpose_into(result.writable<T>().data(), in.data(), rows, columns);
  });
  return result;
}

Result<const ArrayData*> sort_keys(std::string_view name, const Value& value) {
  const ArrayData* keys = value.if_array();
  if (!keys || keys->rank() == 0) {
    return base::fail(
        "`{}` orders the sites of a box, and {} stands at one site — pass a Real- or Int-fibered "
        "field of rank 1",
        name, keys ? "this " + keys->elem().fmt() : value.type_name());
  }
  if (keys->rank() > 1) {
    return base::fail(
        "`{}` orders the sites of one axis, and this key's box has rank {}: whether a higher-rank "
        "key orders one axis or the whole box is unstated, so state the axis — "
        "`argsort(flatten(k))` orders the whole box in C order, and a comprehension over one axis "
        "orders that axis",
        name, keys->rank());
  }
  if (is_real_or_int(keys->elem()) || keys->elem().is(ElemKind::Rational)) return keys;
  return base::fail(
      "`{}` compares its key site by site, and {} declares no ordering — pass a Real-, Int- or "
      "Rational-fibered field (R:int-fiber)",
      name, keys->elem().fmt());
}

/// The coordinates of `field`, ordered by `key_at`. Each travels with its key, so that comparing
/// reads no distant memory.
template <class KeyAt, class Less>
Value ranked(const ArrayData& field, KeyAt key_at, Less less) {
  using Entry = std::pair<decltype(key_at(0)), std::int64_t>;
  std::vector<Entry> entries;
  entries.reserve(field.count());
  for (std::size_t site = 0; site < field.count(); ++site) {
    entries.emplace_back(key_at(site), base::wrapping_add(field.start_at(0), site));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [less](const Entry& a, const Entry& b) { return less(a.first, b.first); });
  Plane order = Plane::uninitialized<std::int64_t>(entries.size());
  std::ranges::transform(entries, order.writable<std::int64_t>().begin(), &Entry::second);
  return int_like(field, std::move(order));
}

}  // namespace

Result<Value> append(const BuiltinCall& call) {
  const Value& sequence = call[0];
  if (const Value::List* items = sequence.if_list()) {
    Value::List grown;
    grown.reserve(items->size() + 1);
    grown.assign(items->begin(), items->end());
    grown.push_back(call[1]);
    return value::within_depth(Value::list(std::move(grown)));
  }
  const ArrayData* field = sequence.if_array();
  if (!field) {
    return base::fail("`append`: expected List or Array first, got {}", sequence.type_name());
  }
  if (field->rank() == 1 && field->elem().is(ElemKind::Rational)) {
    Planes fraction = TRY(fraction_planes(call.name, call[1]));
    return joined(field->elem(), field->planes(), fraction, field->count() + 1, field->start());
  }
  if (!field->is_series()) {
    return base::fail("`append`: only rank-1 Real arrays for now, got {}", sequence.type_name());
  }
  PlaneKind kind = value::plane_kind(Leaf::Real);
  Plane last = Plane::filled(kind, 1, Sample::real(TRY(want_f64(call.name, call[1]))));
  return joined(field->elem(), {field->plane().converted(kind)}, {last}, field->count() + 1,
                field->start());
}

Result<Value> concat(const BuiltinCall& call) {
  const ArrayData* a = call[0].if_array();
  const ArrayData* b = call[1].if_array();
  if (a && b && a->rank() == 1 && b->rank() == 1 && a->elem() == b->elem() && !a->is_series()) {
    return joined(a->elem(), a->planes(), b->planes(), a->count() + b->count());
  }
  if (call[0].is_list() && call[1].is_list()) {
    return base::fail(
        "`concat` joins two arrays along an axis, and these are Lists — `a <> b` is the list they "
        "make end to end");
  }
  Plane head = TRY(series_plane(call.name, call[0]));
  Plane tail = TRY(series_plane(call.name, call[1]));
  return joined(Elem::real(), {head}, {tail}, head.size() + tail.size());
}

Result<Value> flatten(const BuiltinCall& call) {
  ArrayRef field = TRY(samples_of(call.name, call[0]));
  return at_origin(*field, {field->count()});
}

Result<Value> reshape(const BuiltinCall& call) {
  ArrayRef field = TRY(samples_of(call.name, call[0]));
  Shape shape = TRY(want_shape(call.name, call[1]));
  if (value::site_count(shape) == field->count()) return at_origin(*field, std::move(shape));
  return base::fail("`reshape`: cannot reshape {} elements into {}", field->count(),
                    eval::arith::zip::shape_str(shape));
}

Result<Value> transpose(const BuiltinCall& call) {
  const ArrayData* field = call[0].if_array();
  if (!field) {
    return base::fail("`transpose`: expected a Mat-fibered array, got {}", call[0].type_name());
  }
  const Elem& fiber = field->elem();
  if (!fiber.is(ElemKind::Mat)) {
    return base::fail(
        "`transpose` must take the Mat fiber; this fiber is {} — a rank-2 lattice permutes its "
        "axes with `swapaxes` (R:group-fiber)",
        fiber.fmt());
  }
  Planes planes;
  for (std::size_t column = 0; column < fiber.columns(); ++column) {
    for (std::size_t row = 0; row < fiber.rows(); ++row) {
      planes.push_back(field->plane(row * fiber.columns() + column));
    }
  }
  return field_like(*field, Elem::mat(fiber.columns(), fiber.rows()), std::move(planes));
}

Result<Value> swapaxes(const BuiltinCall& call) {
  const ArrayData* field = call[0].if_array();
  if (!field) return base::fail("`swapaxes`: expected an Array, got {}", call[0].type_name());
  if (field->rank() != 2) return base::fail("`swapaxes`: needs rank 2, got rank {}", field->rank());
  std::size_t rows = field->shape()[0];
  std::size_t columns = field->shape()[1];
  Planes planes;
  for (const Plane& plane : field->planes()) planes.push_back(swapped(plane, rows, columns));
  return Value::array(ArrayData::from_planes({columns, rows}, field->elem(), std::move(planes),
                                             {field->start_at(1), field->start_at(0)}));
}

Result<Value> argsort(const BuiltinCall& call) {
  const ArrayData& keys = *TRY(sort_keys(call.name, call[0]));
  if (keys.elem().is(ElemKind::Rational)) {
    auto fraction_at = [&keys](std::size_t site) { return keys.rat_at(site); };
    return ranked(keys, fraction_at, math::rat_less);
  }
  auto integer_at = [&plane = keys.plane(), is_int = keys.elem().is(ElemKind::Int)](std::size_t i) {
    return is_int ? plane.integer(i) : math::order_key(plane.real(i));
  };
  return ranked(keys, integer_at, std::less());
}

}  // namespace sorvel_eval::builtins::array
