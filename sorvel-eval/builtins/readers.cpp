#include "sorvel-eval/builtins/readers.h"
#include "sorvel-eval/builtins/reals.h"

#include <algorithm>
#include <optional>

#include "base/match.h"
#include "base/text.h"
#include "sorvel-eval/arith/but.h"
#include "sorvel-eval/arith/items.h"
#include "sorvel-eval/arith/operators.h"
#include "sorvel-eval/arith/promote.h"
#include "sorvel/graph/wording.h"

namespace sorvel_eval::builtins {
namespace {

using eval::arith::is_field_of;
using eval::arith::is_real_or_int;
using Words = std::span<const std::string_view>;

/// `"flat" "round" …`
std::string roster(Words words) { return base::join(words, " ", sorvel::graph::in_quotes); }

/// The enumerator at the position of `word`.
template <class Choice>
std::optional<Choice> choice_of(Words words, std::string_view word) {
  auto found = std::ranges::find(words, word);
  if (found == words.end()) return std::nullopt;
  return static_cast<Choice>(found - words.begin());
}

Result<value::Cap> want_cap(std::string_view name, const Value& value) {
  if (!value.is_str()) {
    return base::fail(
        "`{}`: `caps` must be one Str, or the pair [trailing, leading]; this value is {}", name,
        value.type_name());
  }
  if (auto cap = choice_of<value::Cap>(value::cap_words, value.as_str())) return *cap;
  return base::fail("`{}`: \"{}\" is no cap — {} finish a mark", name, value.as_str(),
                    roster(value::cap_words));
}

/// Whether `value` is an array, other than one that holds a box.
bool is_plain_field(const Value& value) {
  if (!value.is_array()) return false;
  Result<std::optional<value::IndexSpace>> box = value::box_of(value);
  return box && !*box;
}

base::Failure no_real_samples(std::string_view name, const Elem& fiber) {
  if (fiber.leaf().is(ElemKind::Complex)) {
    return base::fail(
        "`{}` must order the samples it reads; ℂ has no order — use `abs` for the modulus, whose "
        "order is what this reduction reads",
        name);
  }
  if (fiber.affine_module()) {
    return base::fail(
        "`{}` must reduce the samples it reads; a {} names a position — `for i in I {{ 0 of i }}` "
        "reads a coordinate out, and its reduction is the one this call means",
        name, fiber.fmt());
  }
  return base::Failure(fiber.is(ElemKind::Bool) ? err_truths(name) : err_real_fiber(name, fiber));
}

std::string err_items(std::string_view name, const eval::arith::NotAField& why) {
  using eval::arith::NotAField;
  return base::match(
      why.form,
      [name](NotAField::Empty) {
        return base::format(
            "`{}` reads a collection holding at least one value; this List is empty", name);
      },
      [name](const NotAField::NotSite& item) {
        return base::format(
            "`{}` reads a List whose items are each one value (a number, or a fiber's own rank-0 "
            "value); this item is {}",
            name, item.type_name);
      },
      [name](const NotAField::Mixed& fibers) {
        return base::format(
            "`{}` reads a List whose items share one fiber; this List has {} beside {}", name,
            fibers.so_far.fmt(), fibers.item.fmt());
      },
      [](const NotAField::TooLarge& size) { return size.refusal; });
}

}  // namespace

std::string given(const Value& value) {
  return value.is_number() || value.is_bool() ? value.fmt() : value.type_name();
}

Result<std::size_t> want_count(std::string_view name, std::string_view what, const Value& value) {
  if (value.is_int() && value.as_int() >= 0) return static_cast<std::size_t>(value.as_int());
  return base::fail("`{}`: {}, so it must be a non-negative Int; this argument is {}", name, what,
                    given(value));
}

Result<double> want_f64(std::string_view name, const Value& value) {
  if (std::optional<double> number = value::as_f64(value)) return *number;
  return base::fail("`{}`: expected a number, got {}", name, value.type_name());
}

Result<std::string_view> want_str(std::string_view name, std::string_view what,
                                  const Value& value) {
  if (value.is_str()) return value.as_str();
  return base::fail("`{}`: {}; this argument is {}", name, what, value.type_name());
}

Result<Shape> want_shape(std::string_view name, const Value& value) {
  if (std::optional<Shape> shape = value::as_shape(value)) return *std::move(shape);
  return base::fail(
      "`{}`: shape must be one non-negative Int per axis, at most {}; this shape is {}", name,
      value::max_rank, value.type_name());
}

Result<Coords> want_index(std::string_view name, std::string_view what, const Value& value,
                          std::size_t rank) {
  if (is_field_of(value, ElemKind::Site)) {
    return eval::arith::fiber::site_coords(base::format("`{}`: ", name), what, value.as_array(),
                                           rank);
  }
  Coords coordinates;
  for (const Value& item : items_of(value)) {
    if (!item.is_int()) {
      return base::fail("`{}`: {}; one of them is {}", name, what, item.type_name());
    }
    coordinates.push_back(item.as_int());
  }
  if (coordinates.size() == rank) return coordinates;
  return base::fail("`{}`: this space has rank {}, and {}; this call gives {}", name, rank, what,
                    coordinates.size());
}

Result<Shape> want_counts(std::string_view name, std::string_view what, const Value& value,
                          std::size_t rank) {
  Shape counts;
  if (std::optional<Coords> site = value::site_axes(value)) {
    for (std::int64_t coordinate : *site) {
      if (coordinate < 0) return base::fail("`{}`: {}, and one of them is below zero", name, what);
      counts.push_back(static_cast<std::size_t>(coordinate));
    }
  } else {
    for (const Value& item : items_of(value)) counts.push_back(TRY(want_count(name, what, item)));
  }
  if (counts.size() == rank) return counts;
  return base::fail("`{}`: this space has rank {}, and {}, one entry per axis — this states {}",
                    name, rank, what, counts.size());
}

Result<value::IndexSpace> want_space(std::string_view name, const Value& value) {
  if (value.if_site(ElemKind::Site) || value.if_site(ElemKind::Extent)) {
    return base::fail(
        "`{}`: a site names a position and a shape names extents, and a box gives extents *and* "
        "where they start — `space(a)` reads the field's own box",
        name);
  }
  if (is_plain_field(value)) {
    return base::fail(
        "`{0}`: an array *has* a box rather than being one — write `{0}(space(a), …)`", name);
  }
  Result<value::IndexSpace> box = value::as_space(value);
  if (!box) return base::fail("`{}`: {}", name, box.error());
  return box;
}

Result<value::IndexSpace> want_footprint(std::string_view name, const Value& value,
                                         std::size_t rank) {
  constexpr std::string_view rule =
      "the footprint is a box, the cells a stencil reads around a site — `[-1..2, -1..2]` reads "
      "one cell each side";
  if (is_plain_field(value)) {
    return base::fail("`{}`: {}; this argument is {}", name, rule, value.type_name());
  }
  Result<value::IndexSpace> box = value::as_space(value);
  if (!box) return base::fail("`{}`: {} — and {}", name, rule, box.error());
  if (box->rank() != rank) {
    return base::fail(
        "`{}`: this space has rank {}, and the footprint states one range per axis; this "
        "footprint has rank {}",
        name, rank, box->rank());
  }
  for (std::size_t axis = 0; axis < rank; ++axis) {
    if (box->shape[axis] > 0) continue;
    return base::fail(
        "`{}`: a footprint's axis holds the cells a stencil reads along it, one at least, and "
        "axis {} of this footprint holds none",
        name, axis);
  }
  return box;
}

Result<std::vector<value::Rel>> want_rel(std::string_view name, const Value& value,
                                         std::size_t rank) {
  std::vector<value::Rel> spans;
  for (const Value& item : items_of(value)) {
    const value::Range* range = item.if_range();
    if (!range) {
      return base::fail(
          "`{}`: a relative slice is a range per axis — `1..-1` trims both ends, `-1..=-1` is the "
          "last site — and one of them is {}",
          name, item.type_name());
    }
    spans.push_back(value::Rel::span(range->start, range->end, range->inclusive));
  }
  if (spans.size() == rank) return spans;
  return base::fail("`{}`: this space has rank {}; the slice gives {}", name, rank, spans.size());
}

Result<value::Frame> want_interval(std::string_view name, std::string_view option,
                                   const Value& value) {
  if (std::optional<value::Frame> ends = value::as_interval(value)) return *ends;
  if (std::optional<Value> reals = realified(value)) return want_interval(name, option, *reals);
  return base::fail("`{}`: `{}` must be an Interval (a pair of numbers); this value is {}", name,
                    option, value.type_name());
}

Result<bool> want_interp(std::string_view name, const Value& value) {
  const std::string* word = value.if_str();
  if (word && (*word == "linear" || *word == "step")) return *word == "step";
  return base::fail("`{}`: interp must be \"linear\" or \"step\"; this value is {}", name,
                    value.type_name());
}

Result<value::Marker> want_marker(std::string_view name, const Value& value) {
  if (!value.is_str()) {
    return base::fail("`{}`: a marker must be {}; this value is {}", name,
                      roster(value::marker_words), value.type_name());
  }
  if (auto marker = choice_of<value::Marker>(value::marker_words, value.as_str())) return *marker;
  return base::fail("`{}`: a marker must be {}; this marker is \"{}\"", name,
                    roster(value::marker_words), value.as_str());
}

Result<std::array<value::Cap, 2>> want_caps(std::string_view name, const Value& value) {
  std::span<const Value> words = items_of(value);
  if (value.is_list() && words.size() != 2) {
    return base::fail(
        "`{}`: `caps` is one Str applied to both ends, or the pair [trailing, leading] — this "
        "List holds {}",
        name, words.size());
  }
  value::Cap trailing = TRY(want_cap(name, words.front()));
  value::Cap leading = TRY(want_cap(name, words.back()));
  return std::array{trailing, leading};
}

Result<std::vector<value::Anchor>> want_anchors(std::string_view name,
                                                std::span<const Value> items) {
  std::vector<value::Anchor> anchors;
  for (const Value& item : items) {
    if (!item.is_str()) {
      return base::fail("`{}`: every anchor is a compass point of the text box, and one is {}",
                        name, item.type_name());
    }
    std::optional<value::Anchor> anchor = value::Anchor::parse(item.as_str());
    if (!anchor) {
      return base::fail(
          "`{}`: `anchor` must be a compass point of the text box, one of {}; \"{}\" is none of "
          "them",
          name, roster(value::anchor_words), item.as_str());
    }
    anchors.push_back(*anchor);
  }
  return anchors;
}

Result<std::vector<std::string>> want_strings(std::string_view name, std::span<const Value> items) {
  std::vector<std::string> texts;
  for (const Value& item : items) {
    if (!item.is_str()) {
      return base::fail("`{}`: every label is a Str, and one is {}", name, item.type_name());
    }
    texts.push_back(item.as_str());
  }
  return texts;
}

Result<std::vector<double>> want_series(std::string_view name, const Value& value) {
  if (auto numbers = value::as_series(value)) return *std::move(numbers);
  return base::Failure(err_series(name, value));
}

Result<ArrayRef> want_series_shared(std::string_view name, const Value& value) {
  if (value.is_array() && value.as_array().is_series()) return value.array_ref();
  if (items_of(value).empty()) return ArrayData::series({});
  return ArrayData::series(TRY(want_series(name, value)));
}

std::string err_series(std::string_view name, const Value& value) {
  if (value.is_array() && value.as_array().elem().leaf().is(ElemKind::Complex)) {
    return base::format(
        "`{}`: an element must draw Real samples; this array's fiber is {} — use `re of z`, `im "
        "of z`, `abs` or `arg` to say which projection is on screen",
        name, value.as_array().elem().fmt());
  }
  return base::format("`{}`: expected a number or a rank-1 field of them, got {}", name,
                      value.type_name());
}

Result<ArrayRef> want_complex(std::string_view name, const Value& value) {
  if (std::optional<double> re = value::as_f64(value)) return Value::complex(*re, 0).array_ref();
  const ArrayData* field = value.if_array();
  if (!field) {
    return base::fail("`{}`: expected a number or a Complex-fibered array, got {}", name,
                      value.type_name());
  }
  if (field->elem().is(ElemKind::Complex)) return value.array_ref();
  if (field->elem().is(ElemKind::Real)) return eval::arith::fiber::complexify(*field);
  return base::fail(
      "`{}`: expected a Complex-fibered array, got fiber {} — a subscript reads a vector fiber's "
      "component, `v[k]`",
      name, field->elem().fmt());
}

Result<Plane> want_real_elems(std::string_view name, const Value& value) {
  if (const ArrayData* field = value.if_array()) {
    if (is_real_or_int(field->elem())) return field->plane();
    return no_real_samples(name, field->elem());
  }
  if (auto numbers = value::as_series(value)) return Plane::of(*std::move(numbers));
  return base::fail("`{}`: expected an array or numeric List, got {}", name, value.type_name());
}

std::string err_truths(std::string_view name) {
  return base::format(
      "`{}` must read a numeric field; a Bool field holds truth — count one with the recurrence "
      "that says what a truth adds: `reduce c := 0 for h in hot {{ if h then c + 1 else c }}`",
      name);
}

std::string err_real_fiber(std::string_view name, const Elem& fiber) {
  return base::format("`{}`: needs a Real-fibered array, got fiber {}", name, fiber.fmt());
}

Result<Value> list_field(std::string_view name, const Value& value) {
  if (!value.is_list()) return base::fail("`{}`: expected a List, got {}", name, value.type_name());
  Result<Value, eval::arith::NotAField> field = eval::arith::field_of_items(value.as_list());
  if (!field) return base::Failure(err_items(name, field.error()));
  return *std::move(field);
}

Result<const ArrayData*> ordered_field(std::string_view name, const Value& value) {
  const ArrayData* field = value.if_array();
  if (!field && !value.is_number()) {
    return base::fail(
        "`{}` takes a Real-, Int- or Rational-fibered field of rank 1; this argument is {} — "
        "`array(items)` builds a field from a List",
        name, value.type_name());
  }
  if (field && !is_real_or_int(field->elem()) && !field->elem().is(ElemKind::Rational)) {
    return base::fail(
        "`{}` takes a Real-, Int- or Rational-fibered field; this argument's fiber is {}", name,
        field->elem().fmt());
  }
  if (!field || field->rank() == 0) {
    return base::fail(
        "`{}` takes a field with one axis (the call reads the sites of a box); this argument is "
        "one value over the point box — build a field with a comprehension, `for i in 0..n {{ … "
        "}}`",
        name);
  }
  if (field->rank() == 1) return field;
  return base::fail(
      "`{}` takes a field of rank 1; this argument has rank {} — whether a higher-rank field "
      "orders along one axis or over the whole box is settled by the first document that needs "
      "it, so read the axis out with a comprehension, `for i in 0..n {{ a[i, k] }}`",
      name, field->rank());
}

Result<const ArrayData*> occupied_field(std::string_view name, const Value& value) {
  const ArrayData* field = TRY(ordered_field(name, value));
  if (field->count() > 0) return field;
  return base::fail("`{}` takes a field holding at least one site; this field is empty", name);
}

Result<ArrayRef> as_operand(std::string_view name, std::string_view what, const Value& value) {
  if (value.is_array()) return value.array_ref();
  if (std::optional<double> x = value::as_f64(value)) return ArrayData::rank0(Elem::real(), {*x});
  return base::fail("`{}`: {} is a number or an array, got {}", name, what, value.type_name());
}

}  // namespace sorvel_eval::builtins
