#include "sorvel-eval/builtins/elements/band.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sorvel-eval/builtins/elements/channels.h"
#include "sorvel-eval/builtins/readers.h"

namespace sorvel_eval::builtins::elements {
namespace {

/// With the smaller of each pair first. A NaN gives way to its partner.
ArrayRef ordered_pairs(ArrayRef pairs) {
  std::vector<double> ends = pairs->samples_owned();
  bool reordered = false;
  for (std::size_t i = 0; i < ends.size(); i += 2) {
    double a = ends[i];
    double b = ends[i + 1];
    if (a <= b) continue;
    ends[i] = std::fmin(a, b);
    ends[i + 1] = std::fmax(a, b);
    reordered = true;
  }
  return reordered ? pairs->like(pairs->elem(), std::move(ends)) : pairs;
}

Result<ArrayRef> across_channel(std::string_view name, const Value& value) {
  Elem pair = Elem::vec_of(Elem::real(), 2);
  const ArrayData* field = value.if_array();
  if (field && field->rank() == 1 && field->elem() == pair && field->count() > 0) {
    return ordered_pairs(value.array_ref());
  }
  auto [c0, c1] = TRY(across_fractions(name, value));
  return ArrayData::create({1}, pair, {c0, c1});
}

Result<std::vector<std::string>> label_texts(std::string_view name, const Value& value) {
  if (value.is_list()) return want_strings(name, value.as_list());
  return base::fail("`{}`: expected a List of Str, got {}", name, value.type_name());
}

Result<std::vector<value::Anchor>> label_anchors(std::string_view name, const Value& value) {
  if (value.is_str() || value.is_list()) return want_anchors(name, items_of(value));
  return base::fail(
      "`{}`: `anchor` must be a compass point of the text box, or one per label; this value is {}",
      name, value.type_name());
}

ArrayRef first_samples(ArrayRef series, std::size_t count) {
  if (series->count() == count) return series;
  return ArrayData::from_planes({count}, Elem::real(), {series->plane().slice(0, count)});
}

}  // namespace

Result<Value> marks(const BuiltinCall& call) {
  ElemVal::Marks marks;
  marks.at = TRY(want_series_shared(call.name, call[0]));
  marks.across = TRY(across_channel(call.name, call[1]));
  marks.angle = TRY(real_channel(call.name, "angle", call[2]));
  marks.width = TRY(real_channel(call.name, "width", call[3]));
  marks.color = TRY(color_channel(call.name, "color", call[4]));
  TRY(channel_covers(call.name, "across", *marks.across, *marks.at));
  TRY(channel_covers(call.name, "angle", *marks.angle, *marks.at));
  TRY(channel_covers(call.name, "width", *marks.width, *marks.at));
  TRY(channel_covers(call.name, "color", *marks.color, *marks.at));
  marks.caps = TRY(want_caps(call.name, call[5]));
  return element_value({std::move(marks)});
}

Result<Value> span(const BuiltinCall& call) {
  std::optional<value::Frame> range = value::as_interval(call[0]);
  if (!range) {
    return base::fail("`span`: expected something conforming to Interval, got {}",
                      call[0].type_name());
  }
  auto [c0, c1] = TRY(across_fractions(call.name, call[1]));
  ArrayRef color = TRY(color_channel(call.name, "color", call[2]));
  return element_value({ElemVal::Span{range->lo, range->hi, c0, c1, color->color_at(0)}});
}

Result<Value> labels(const BuiltinCall& call) {
  // Both forms have five arguments. The fourth is the anchor in a plane, and a number on a band.
  bool in_plane = call[3].is_str() || call[3].is_list();
  std::size_t axes = in_plane ? 2 : 1;
  std::vector<std::string> texts = TRY(label_texts(call.name, call[axes]));
  std::vector<value::Anchor> anchors = TRY(label_anchors(call.name, call[axes + 1]));
  ArrayRef x = TRY(want_series_shared(call.name, call[0]));
  ArrayRef y = in_plane ? TRY(want_series_shared(call.name, call[1])) : x;

  std::size_t positions = std::min(x->count(), y->count());
  if (texts.size() == 1) texts.resize(positions, std::string(texts.front()));
  std::size_t count = std::min(positions, texts.size());
  texts.resize(count);
  x = first_samples(x, count);

  ArrayRef color = TRY(color_channel(call.name, "color", call[4]));
  TRY(channel_covers(call.name, "color", *color, *x));
  if (anchors.size() != 1 && anchors.size() != count) {
    return base::Failure(channel_extent(call.name, "anchor", anchors.size(), count));
  }
  if (in_plane) {
    return element_value({ElemVal::Labels2D{x, first_samples(y, count), std::move(texts),
                                            std::move(anchors), color}});
  }
  std::optional<double> across = value::as_f64(call[3]);
  if (!across) {
    return base::fail(
        "`labels`: `across` must be the fraction the run sits at; this argument is {}",
        call[3].type_name());
  }
  return element_value({ElemVal::Labels{x, std::move(texts), std::move(anchors), *across, color}});
}

}  // namespace sorvel_eval::builtins::elements
