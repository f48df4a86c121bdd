#include "sorvel-eval/builtins/elements/mesh.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <vector>

#include "sorvel-eval/arith/zip.h"
#include "sorvel-eval/builtins/elements/channels.h"

namespace sorvel_eval::builtins::elements {
namespace {

using value::MeshPer;

/// A kind of primitive, and the words for it.
struct Primitive {
  std::size_t arity;
  std::string_view word;
  std::string_view group;
  std::string_view columns;
  std::string_view run;
};

constexpr Primitive triangle = {3, "face", "triple", "i0, i1, i2", "0, 1, 2"};
constexpr Primitive segment = {2, "segment", "pair", "i0, i1", "0, 1"};

/// The first element of each of `columns`, then the second of each, and so on.
Plane interleaved(std::span<const Plane> columns, PlaneKind kind) {
  const std::size_t rows = columns.front().size();
  Plane result = Plane::uninitialized(kind, columns.size() * rows);
  value::with_element(kind, [&]<class T>(T) {
    std::vector<Plane> converted;
    converted.reserve(columns.size());
    std::vector<const T*> ins;
    for (const Plane& column : columns) {
      ins.push_back(converted.emplace_back(column.converted(kind)).template elements<T>().data());
    }
    // Row by row, so that the result is written once, from its start to its end.
    T* out = result.writable<T>().data();
    for (std::size_t row = 0; row < rows; ++row) {
      for (const T* in : ins) *out++ = in[row];
    }
  });
  return result;
}

/// An Int field of rank 1, or a List of Ints as one; null for any other value.
ArrayRef int_run(const Value& value) {
  if (eval::arith::is_field_of(value, ElemKind::Int) && value.as_array().rank() == 1) {
    return value.array_ref();
  }
  if (!value.is_list() || !std::ranges::all_of(value.as_list(), &Value::is_int)) return {};
  std::vector<std::int64_t> numbers;
  for (const Value& item : value.as_list()) numbers.push_back(item.as_int());
  return ArrayData::ints(std::move(numbers));
}

/// A run for each corner of a primitive; none when `value` is no such List.
std::vector<ArrayRef> index_columns(const Value& value, std::size_t arity) {
  if (!value.is_list() || value.as_list().size() != arity) return {};
  std::vector<ArrayRef> columns;
  for (const Value& item : value.as_list()) {
    columns.push_back(int_run(item));
    if (!columns.back()) return {};
  }
  return columns;
}

/// The indexes, primitive after primitive.
Result<Plane> index_table(std::string_view name, const Primitive& primitive, const Value& value) {
  if (value.is_none()) {
    return base::fail(
        "`{}`: `indexes` is `none` — an index names a vertex and `none` names no vertex, so "
        "topology holds no gap; guard the source with `== none` (R:absence-value)",
        name);
  }
  if (ArrayRef run = int_run(value)) {
    if (run->count() % primitive.arity == 0) return run->plane().converted(PlaneKind::I64);
    return base::fail(
        "`{0}`: the flat reading takes {1} indexes per {2}; this run has {3} — a length the arity "
        "divides gives whole {2}s",
        name, primitive.arity, primitive.group, run->count());
  }
  std::vector<ArrayRef> columns = index_columns(value, primitive.arity);
  if (columns.empty()) {
    return base::fail(
        "`{0}`: `indexes` must give {1} vertex positions per {2}, two ways — `{1}` Int columns "
        "over one box, `[{3}]`, or one flat Int run read in order, `[{4}]`; this value is {5}",
        name, primitive.arity, primitive.group, primitive.columns, primitive.run,
        value.type_name());
  }
  Planes planes;
  for (const ArrayRef& column : columns) {
    if (column->shape() != columns.front()->shape()) {
      return base::Failure(eval::arith::zip::err_boxes(name, *columns.front(), *column));
    }
    planes.push_back(column->plane());
  }
  return interleaved(planes, PlaneKind::I64);
}

Result<> check_indexes(std::string_view name, const Primitive& primitive, const Plane& table,
                       std::size_t vertices) {
  std::span indexes = table.elements<std::int64_t>();
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (static_cast<std::uint64_t>(indexes[i]) < vertices) continue;
    return base::fail("`{}`: an index must count the {} vertices from zero; `indexes[{}]` is {}",
                      name, vertices, i / primitive.arity, indexes[i]);
  }
  return {};
}

Result<ArrayRef> mesh_colors(std::string_view name, const Primitive& primitive,
                             const Value& value) {
  if (Result<ArrayRef> colors = color_channel(name, "color", value)) return colors;
  return base::fail(
      "`{}`: `color` must be a Color channel — one per {}, or one per vertex under per: "
      "\"vertex\", with a hex Str the scalar case, and a scalar field reads through `interp(stops, "
      "colors, vals)`; this value is {}",
      name, primitive.word, value.type_name());
}

Result<MeshPer> color_site(std::string_view name, const Primitive& primitive, const Value& value) {
  const std::string* word = value.if_str();
  if (word && *word == primitive.word) return MeshPer::Prim;
  if (word && *word == "vertex") return MeshPer::Vertex;
  return base::fail(R"(`{}`: the color channel's site must be "{}" or "vertex"; this {})", name,
                    primitive.word,
                    word ? "site is \"" + *word + '"' : "value is " + value.type_name());
}

Result<> mesh_covers(std::string_view name, std::string_view what, const ArrayData& channel,
                     std::size_t sites, std::string_view site_word) {
  if (channel.count() == 1 || channel.count() == sites) return {};
  return base::fail(
      "`{0}`: a {1} channel must give one value apiece or one for all; {1} has {2} against {3} "
      "{4}(s)",
      name, what, channel.count(), sites, site_word);
}

/// What faces and edges have in common, from the vertices, indexes, colours and their site.
Result<ElemVal::Faces> mesh_elem(const BuiltinCall& call, const Primitive& primitive) {
  ArrayRef vertices = TRY(want_vertices(call.name, "vertices", call[0]));
  Plane indexes = TRY(index_table(call.name, primitive, call[1]));
  TRY(check_indexes(call.name, primitive, indexes, vertices->count()));
  ArrayRef color = TRY(mesh_colors(call.name, primitive, call[2]));
  MeshPer per = TRY(color_site(call.name, primitive, call[3]));
  std::size_t sites = per == MeshPer::Prim ? indexes.size() / primitive.arity : vertices->count();
  TRY(mesh_covers(call.name, "color", *color, sites, call[3].as_str()));
  return ElemVal::Faces{
      vertices, ArrayData::from_planes({indexes.size()}, Elem::integer(), {indexes}), color, per};
}

Result<Value> world_edges(std::string_view name, ArrayRef vertices,
                          std::vector<std::int64_t> indexes, const Value& color,
                          const Value& width) {
  std::array arguments = {Value::array(std::move(vertices)),
                          Value::array(ArrayData::ints(std::move(indexes))), color,
                          Value::str(std::string(segment.word)), width};
  return edges({sorvel::builtins::BuiltinId::Edges, name, arguments});
}

std::vector<std::int64_t> consecutive_pairs(std::size_t vertices) {
  std::vector<std::int64_t> indexes(2 * base::saturating_sub(vertices, 1));
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = (i + 1) / 2;
  return indexes;
}

}  // namespace

Result<Value> faces(const BuiltinCall& call) {
  return element_value({TRY(mesh_elem(call, triangle))});
}

Result<Value> edges(const BuiltinCall& call) {
  auto [vertices, indexes, color, per] = TRY(mesh_elem(call, segment));
  std::optional<ArrayRef> width;
  if (is_given(call[4])) {
    if (!in_world(*vertices)) {
      return base::fail(
          "`{0}`: `width` weights a world stroke (R:world-stroke), and these vertices are "
          "2-vectors — a plane canvas strokes `{0}` a hairline, and a weighted plane stroke is "
          "`segments` or `line` over the same points",
          call.name);
    }
    width = TRY(real_channel(call.name, "width", call[4]));
    TRY(mesh_covers(call.name, "width", **width, indexes->count() / segment.arity, segment.word));
  }
  return element_value({ElemVal::Edges{vertices, indexes, color, per, width}});
}

Result<Value> world_polyline(std::string_view name, ArrayRef table, const Value& color,
                             const Value& width) {
  return world_edges(name, table, consecutive_pairs(table->count()), color, width);
}

Result<Value> world_segments(std::string_view name, const ArrayData& from, const ArrayData& to,
                             const Value& color, const Value& width) {
  Planes planes;
  for (std::size_t p = 0; p < from.elem().dim(); ++p) {
    std::array ends = {from.plane(p), to.plane(p)};
    planes.push_back(interleaved(ends, value::plane_kind(Leaf::Real)));
  }
  std::vector<std::int64_t> indexes(2 * from.count());
  std::iota(indexes.begin(), indexes.end(), std::int64_t{0});
  ArrayRef vertices = ArrayData::from_planes({indexes.size()}, from.elem(), std::move(planes));
  return world_edges(name, std::move(vertices), std::move(indexes), color, width);
}

}  // namespace sorvel_eval::builtins::elements
