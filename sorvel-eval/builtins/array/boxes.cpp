#include "sorvel-eval/builtins/array/boxes.h"

#include "base/utf8.h"
#include "sorvel-eval/arith/operators.h"
#include "sorvel-eval/builtins/array/construct.h"
#include "sorvel-eval/builtins/readers.h"

namespace sorvel_eval::builtins::array {
namespace {

using value::IndexSpace;

bool is_scalar(const Value& value) { return value.is_number() || value.is_bool(); }

/// Whether `shape` and `len` measure the box that `value` names. They take a List for its items.
bool names_box(const Value& value) { return value.is_range() || is_box_value(value); }

Value extent_value(const Shape& shape) {
  Coords counts;
  for (std::size_t count : shape) counts.push_back(static_cast<std::int64_t>(count));
  return lattice_value(counts);
}

Result<Value> count_value(std::size_t count) {
  if (count <= INT64_MAX) return Value::integer(static_cast<std::int64_t>(count));
  return base::fail("`len`: this box holds more sites than an Int counts (R:int-fiber)");
}

Result<Value> relative_mark(const Value& mark) {
  if (mark.is_int()) return Value::rel(value::Rel::site(mark.as_int()));
  if (const value::Range* span = mark.if_range()) {
    return Value::rel(value::Rel::span(span->start, span->end, span->inclusive));
  }
  return base::fail(
      "`rel`: a relative mark is an Int site (`rel(-1)`, the last) or a range span (`rel(1..-1)`, "
      "both ends trimmed), got {}",
      mark.type_name());
}

Result<Coords> displacement(std::string_view name, const Value& delta, std::size_t rank) {
  if (delta.if_site(ElemKind::Site)) {
    return base::fail(
        "`{}`: `delta` is a displacement, and this argument is a {} — a position; write the move "
        "as an extent, `shift(sp, extent(1, 0))` (R:site-value)",
        name, delta.type_name());
  }
  if (!eval::arith::is_field_of(delta, ElemKind::Extent)) {
    return want_index(name, "`delta` is one Int per axis", delta, rank);
  }
  const ArrayData& extents = delta.as_array();
  if (extents.rank() > 0) {
    return base::fail(
        "`{}`: `delta` is one displacement, and this argument is a field of {} extents", name,
        extents.count());
  }
  if (extents.elem().width() == rank) return extents.ints_at(0);
  return base::fail(
      "`{}`: this space has rank {}, and `delta` is one Int per axis; this extent names {}", name,
      rank, extents.elem().width());
}

}  // namespace

bool is_box_value(const Value& value) {
  Result<std::optional<IndexSpace>> box = value::box_of(value);
  return !box || box->has_value();
}

Result<Value> space(const BuiltinCall& call) {
  const Value& subject = call[0];
  if (is_box_value(subject)) return subject;
  if (subject.is_int() || subject.is_range() || subject.is_list() ||
      subject.if_site(ElemKind::Site) || subject.if_site(ElemKind::Extent)) {
    return TRY(want_space(call.name, subject)).value();
  }
  if (is_scalar(subject)) return IndexSpace{}.value();
  if (subject.is_array()) return subject.as_array().space().value();
  return base::fail(
      "`space` takes an array, whose box it reads, or a box written as a range (`0..10`) or a list "
      "of axes (`[0..10, 5..10]`, `[10, 10]`); got {}",
      subject.type_name());
}

Result<Value> start(const BuiltinCall& call) {
  IndexSpace box = TRY(want_space(call.name, call[0]));
  return lattice_value(box.start, Elem::site);
}

Result<Value> upper(const BuiltinCall& call) {
  IndexSpace box = TRY(want_space(call.name, call[0]));
  for (std::size_t axis = 0; axis < box.rank(); ++axis) {
    if (base::Int128(box.start[axis]) + box.shape[axis] <= INT64_MAX) continue;
    return base::fail(
        "`upper`: the corner past this box's last site is no Int, since axis {} ends at the "
        "greatest Int (R:int-fiber)",
        axis);
  }
  return lattice_value(box.upper(), Elem::site);
}

Result<Value> shape(const BuiltinCall& call) {
  const Value& subject = call[0];
  if (names_box(subject)) return extent_value(TRY(want_space(call.name, subject)).shape);
  if (is_scalar(subject)) return extent_value({});
  if (subject.is_array()) return extent_value(subject.as_array().shape());
  if (subject.is_list()) return extent_value({subject.as_list().size()});
  return base::fail("`shape` takes an Array, a List or an index space; this value is {}",
                    subject.type_name());
}

Result<Value> len(const BuiltinCall& call) {
  const Value& subject = call[0];
  if (names_box(subject)) return count_value(TRY(want_space(call.name, subject)).count());
  if (is_scalar(subject)) return count_value(1);
  if (subject.is_str()) return count_value(base::utf8::count(subject.as_str()));
  if (subject.is_array()) return count_value(subject.as_array().count());
  if (subject.is_list()) return count_value(subject.as_list().size());
  return base::fail("`len`: cannot take length of {}", subject.type_name());
}

Result<Value> rel(const BuiltinCall& call) {
  if (call.size() == 1) return relative_mark(call[0]);
  IndexSpace box = TRY(want_space(call.name, call[0]));
  return box.rel(TRY(want_rel(call.name, call[1], box.rank()))).value();
}

Result<Value> tile(const BuiltinCall& call) {
  IndexSpace box = TRY(want_space(call.name, call[0]));
  Shape grid = TRY(
      want_counts(call.name, "`grid` is how many tiles the box divides into", call[1], box.rank()));
  Shape coords =
      TRY(want_counts(call.name, "`coords` is which tile is asked for", call[2], box.rank()));
  for (std::size_t axis = 0; axis < box.rank(); ++axis) {
    if (grid[axis] == 0) {
      return base::fail("`tile`: `grid` is one tile or more per axis, and axis {} is 0", axis);
    }
    if (coords[axis] >= grid[axis]) {
      return base::fail("`tile`: axis {} has {} tile(s); `coords` names {}", axis, grid[axis],
                        coords[axis]);
    }
  }
  return box.tile(grid, coords).value();
}

Result<Value> partition(const BuiltinCall& call) {
  IndexSpace box = TRY(want_space(call.name, call[0]));
  std::size_t count = TRY(want_count(call.name, "`count` is how many parts", call[1]));
  std::size_t part = TRY(want_count(call.name, "`part` is which one, from 0", call[2]));
  std::size_t axis = TRY(want_count(call.name, "`axis` is which axis is divided", call[3]));
  if (count == 0) return base::fail("`partition`: `count` is one part or more");
  if (part >= count) {
    return base::fail("`partition`: `part` must lie in 0..{}; this `part` is {}", count, part);
  }
  if (axis >= box.rank()) {
    return base::fail("`partition`: this space has rank {}, and `axis` is {}", box.rank(), axis);
  }
  return box.partition(count, part, axis).value();
}

Result<Value> shift(const BuiltinCall& call) {
  IndexSpace box = TRY(want_space(call.name, call[0]));
  Coords delta = TRY(displacement(call.name, call[1], box.rank()));
  Result<IndexSpace> moved = box.shift(delta);
  if (!moved) return base::fail("`{}`: {}", call.name, moved.error());
  return moved->value();
}

Result<Value> contains(const BuiltinCall& call) {
  IndexSpace box = TRY(want_space(call.name, call[0]));
  Coords site =
      TRY(want_index(call.name, "a site is one Int coordinate per axis", call[1], box.rank()));
  return Value::boolean(box.contains(site));
}

Result<Value> grown(const BuiltinCall& call) {
  IndexSpace box = TRY(want_space(call.name, call[0]));
  IndexSpace footprint = TRY(want_footprint(call.name, call[1], box.rank()));
  bool inward = call.builtin == sorvel::builtins::BuiltinId::Interior;
  IndexSpace made = inward ? box.interior(footprint) : box.exterior(footprint);
  for (std::size_t axis = 0; axis < made.rank(); ++axis) {
    if (made.shape[axis] > INT64_MAX) {
      return base::fail(
          "`{}`: an index space's axis holds at most {} sites, and axis {} of this one grows to {}",
          call.name, INT64_MAX, axis, made.shape[axis]);
    }
    base::Int128 first = inward ? base::Int128(box.start[axis]) - footprint.start[axis]
                                : base::Int128(box.start[axis]) + footprint.start[axis];
    if (Result<> held = value::require_int_sites(first, made.shape[axis], axis); !held) {
      return base::fail("`{}`: {}", call.name, held.error());
    }
  }
  return made.value();
}

}  // namespace sorvel_eval::builtins::array
