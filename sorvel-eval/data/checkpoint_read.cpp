#include "sorvel-eval/data/checkpoint_read.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/format.h"
#include "sorvel-eval/data/checkpoint_kinds.h"
#include "sorvel-eval/data/column.h"
#include "sorvel-eval/data/read.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::data::checkpoint {
namespace {

using Form = Kind::Form;
using ReadLiteral = base::FunctionRef<Result<Value>(std::string_view)>;
using KindOf = base::FunctionRef<PortKind(std::string_view)>;

bool has(const Value& group, std::string_view name) {
  return group.is_map() && group.as_map().position(name);
}

base::Failure unexpected(const Value& stored, std::string_view wanted) {
  return base::fail("the file holds {} where it should hold {}", stored.type_name(), wanted);
}

/// The variants of a sum that a site is not hold only zeros, and are not looked at.
Result<> check_site(const Elem& fiber, std::span<const Plane> planes, std::size_t site) {
  if (fiber.is(ElemKind::Rational)) {
    std::int64_t numerator = planes[0].integer(site);
    std::int64_t denominator = planes[1].integer(site);
    if (denominator > 0 && std::gcd(base::magnitude(numerator), std::uint64_t(denominator)) == 1) {
      return {};
    }
    return base::fail(
        "a Rational must be reduced over a positive denominator; the file holds {}/{}", numerator,
        denominator);
  }
  if (const value::SumDef* sum = fiber.sum_def()) {
    std::int64_t tag = planes[0].integer(site);
    if (std::uint64_t(tag) >= sum->variants.size()) {
      return base::fail("the tag {} names no variant of {}", tag, fiber.fmt());
    }
    return check_site(sum->variants[tag].fiber, planes.subspan(sum->offset(tag)), site);
  }
  if (const value::ProductDef* product = fiber.product_def()) {
    for (std::size_t i = 0; i < product->fields.size(); ++i) {
      TRY(check_site(product->fields[i].fiber, planes.subspan(product->offset(i)), site));
    }
  } else if (const value::AffineDef* affine = fiber.affine_def()) {
    return check_site(affine->module, planes, site);
  } else if (fiber.is(ElemKind::Vec)) {
    Elem element = fiber.element();
    for (std::size_t first = 0; first < fiber.dim(); first += element.dim()) {
      TRY(check_site(element, planes.subspan(first), site));
    }
  }
  return {};
}

/// The planes of a dataset under `fiber`, whose leaves they must be; truths were stored as Ints.
Result<ArrayData> as_field(const Value& stored, const Elem& fiber) {
  if (!stored.is_array() && !stored.is_number() && !stored.is_bool()) {
    return unexpected(stored, fiber.fmt());
  }
  Elem stored_fiber = column::fiber_of(stored);
  if (stored_fiber.dim() != fiber.dim()) return unexpected(stored, fiber.fmt());
  Planes planes;
  for (Leaf leaf : fiber.leaves()) {
    Plane plane = column::plane_of(stored, planes.size());
    if ((leaf == Leaf::Real) != (stored_fiber.leaf_at(planes.size()) == Leaf::Real)) {
      return unexpected(stored, fiber.fmt());
    }
    planes.push_back(leaf == Leaf::Real ? plane : plane.converted(value::plane_kind(leaf)));
  }
  Shape shape = stored.is_array() ? stored.as_array().shape() : Shape();
  // Only Int leaves have rules to keep.
  if (!fiber.leaf().is_scalar() && std::ranges::any_of(planes, &Plane::holds<std::int64_t>)) {
    for (std::size_t site = 0, sites = value::site_count(shape); site < sites; ++site) {
      TRY(check_site(fiber, planes, site));
    }
  }
  return ArrayData::from_planes(std::move(shape), fiber, std::move(planes));
}

/// The values along the first axis of a dataset.
Result<Value::List> as_rows(const Value& stored, const Elem& fiber) {
  ArrayData field = TRY(as_field(stored, fiber));
  if (field.rank() == 0) return unexpected(stored, "rows");
  TRY(base::checked_size("this series", {field.shape()[0]}, sizeof(ArrayData)));
  Shape shape(std::span(field.shape()).subspan(1));
  std::size_t sites = value::site_count(shape);
  Value::List rows;
  for (std::size_t row = 0; row < field.shape()[0]; ++row) {
    Planes planes;
    for (const Plane& plane : field.planes()) planes.push_back(plane.slice(row * sites, sites));
    rows.push_back(Value::array(ArrayData::from_planes(shape, fiber, std::move(planes))));
  }
  return rows;
}

Result<Coords> read_origin(const Value& stored, const Shape& shape) {
  ArrayData origin = TRY(as_field(stored, Elem::integer()));
  if (origin.shape() != Shape{shape.size()}) return unexpected(stored, "a start for each axis");
  return Coords(origin.plane().elements<std::int64_t>());
}

Result<Value> read_sites(const Value& place, const Value& stored, const Kind& kind) {
  ArrayData field = TRY(as_field(stored, kind.fiber));
  Planes planes = field.planes();
  for (std::size_t plane : kind.narrow) {
    if (plane >= planes.size() || kind.fiber.leaf_at(plane) != Leaf::Real) {
      return base::fail("plane {} of {} holds no Reals", plane, kind.fiber.fmt());
    }
    planes[plane] = planes[plane].floats();
  }
  Coords start;
  if (kind.has_origin) {
    Value origin = TRY(place.entry(kind.name + std::string(origin_suffix)));
    start = TRY(read_origin(origin, field.shape()));
  }
  return Value::array(ArrayData::from_planes(field.shape(), kind.fiber, planes, start));
}

Result<Value> read_member(const Value& place, const Kind& kind, ReadLiteral read_literal) {
  Value stored = TRY(place.entry(kind.name));
  switch (kind.form) {
    case Form::Sites: return read_sites(place, stored, kind);
    case Form::Scalars: return Value::list(TRY(as_rows(stored, kind.fiber)));
    case Form::Str:
    case Form::Literal:
      if (!stored.is_str()) return unexpected(stored, "a string");
      return kind.form == Form::Str ? stored : read_literal(stored.as_str());
    case Form::List:
    case Form::Map: break;
  }
  if (!stored.is_map()) return unexpected(stored, "a group");
  std::vector<std::string> keys;
  Value::List values;
  for (const Kind& member : kind.members) {
    keys.push_back(member.name);
    values.push_back(TRY(read_member(stored, member, read_literal)));
  }
  return value::within_depth(kind.form == Form::List ? Value::list(std::move(values))
                                                     : Value::map(value::MapVal::held(
                                                           std::move(keys), std::move(values))));
}

Result<StoredSeries> read_series(const Value& about, const SeriesKinds& kinds) {
  StoredSeries series{kinds.path, kinds.names, {}};
  Value group = TRY(about.entry(series_name));
  for (std::string_view name : trace::groups_of(kinds.path)) group = TRY(group.entry(name));
  if (kinds.fibers.empty() && !(kinds.names.empty() && has(group, trace::time_name))) return series;

  Value times = TRY(group.entry(trace::time_name));
  if (!times.is_array() || !times.as_array().is_series()) return unexpected(times, "times");
  for (double time : times.as_array().samples()) series.rows.push_back({time, {}});
  for (std::size_t i = 0; i < kinds.names.size(); ++i) {
    Value::List column = TRY(as_rows(TRY(group.entry(kinds.names[i])), kinds.fibers[i]));
    if (column.size() != series.rows.size()) {
      return base::fail("`{}` has {} rows beside {} times", kinds.names[i], column.size(),
                        series.rows.size());
    }
    for (std::size_t row = 0; row < column.size(); ++row) {
      series.rows[row].values.push_back(std::move(column[row]));
    }
  }
  return series;
}

/// The kind of a member as far as the file and the document tell it.
Result<Kind> infer_kind(const Value& place, const std::string& name, const PortKind& expected) {
  Value stored = TRY(place.entry(name));
  if (stored.is_str()) return Kind{name, expected.text ? Form::Str : Form::Literal};
  if (const value::MapVal* group = stored.if_map()) {
    Kind kind{name, Form::Map};
    for (const std::string& key : group->keys()) {
      kind.members.push_back(TRY(infer_kind(stored, key, {.text = true})));
    }
    return kind;
  }
  bool as_expected = expected.fiber && as_field(stored, *expected.fiber);
  return Kind{.name = name,
              .fiber = as_expected ? *expected.fiber : column::fiber_of(stored),
              .has_origin = has(place, name + std::string(origin_suffix))};
}

Result<> infer_series(const Value& group, const std::string& path, std::vector<SeriesKinds>& all) {
  if (!group.is_map()) return unexpected(group, "a group");
  SeriesKinds series{path, {}, {}};
  for (const std::string& name : group.as_map().keys()) {
    Value member = TRY(group.entry(name));
    if (member.is_map()) {
      TRY(infer_series(member, path.empty() ? name : base::format("{}/{}", path, name), all));
    } else if (name != trace::time_name) {
      series.names.push_back(name);
      series.fibers.push_back(column::fiber_of(member));
    }
  }
  if (!series.names.empty()) all.push_back(std::move(series));
  return {};
}

Result<Kinds> find_kinds(const Value& root, const Value& about, std::span<const std::string> ports,
                         KindOf kind_of) {
  if (has(about, kinds_name)) {
    Value json = TRY(about.entry(kinds_name));
    Result<Kinds> kinds = json.is_str() ? Kinds::read(json.as_str()) : unexpected(json, "a string");
    if (!kinds) return base::fail("its record of `kinds` is damaged: {}", kinds.error());
    return kinds;
  }
  if (ports.empty()) return base::fail("the file is no checkpoint: it names no ports");
  Kinds kinds;
  for (const std::string& port : ports) {
    kinds.ports.push_back(TRY(infer_kind(root, port, kind_of(port))));
  }
  if (has(about, series_name)) TRY(infer_series(TRY(about.entry(series_name)), "", kinds.series));
  return kinds;
}

Result<Stored> read_root(const Value& root, ReadLiteral read_literal, KindOf kind_of) {
  if (!has(root, provenance::group_name)) {
    return base::fail("the file is no checkpoint: it has no group `{}`", provenance::group_name);
  }
  Value about = TRY(root.entry(provenance::group_name));
  Stored stored;
  stored.provenance = TRY(provenance::read_provenance(about));
  if (!std::isfinite(stored.provenance.time)) return base::fail("its time is not finite");
  Kinds kinds = TRY(find_kinds(root, about, stored.provenance.ports, kind_of));
  stored.last_fired = kinds.last_fired;
  for (const Kind& kind : kinds.ports) {
    Result<Value> value = read_member(root, kind, read_literal);
    if (!value) return base::fail("the port `{}`: {}", kind.name, value.error());
    if (kind.checksum.empty()) {
      stored.unchecked.push_back(kind.name);
    } else if (checksum(*value) != kind.checksum) {
      return base::fail(
          "the port `{}`: its data do not match the checksum that was written with them — the "
          "file has been damaged since",
          kind.name);
    }
    stored.members.push_back({kind.name, *std::move(value)});
  }
  for (const SeriesKinds& one : kinds.series) {
    Result<StoredSeries> series = read_series(about, one);
    if (!series) return base::fail("the series `{}`: {}", one.path, series.error());
    stored.series.push_back(*std::move(series));
  }
  return stored;
}

}  // namespace

const StoredSeries* Stored::series_at(std::string_view path) const {
  auto found = std::ranges::find(series, trace::groups_of(path), [](const StoredSeries& one) {
    return trace::groups_of(one.path);
  });
  return found == series.end() ? nullptr : &*found;
}

Result<Stored> read_hdf5_checkpoint(const std::string& path, ReadLiteral read_literal,
                                    KindOf kind_of) {
  if (!TRY(is_hdf5_file(path))) {
    return base::fail("`{}` is not a checkpoint: a checkpoint is an HDF5 file, and this is none",
                      path);
  }
  Result<Stored> stored = read_root(TRY(read(path)), read_literal, kind_of);
  if (!stored) return base::fail("{}: {}", path, stored.error());
  return stored;
}

}  // namespace sorvel_eval::data::checkpoint
