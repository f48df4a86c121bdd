#include "sorvel-eval/arith/but.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/rational.h"
#include "sorvel/value/cmap.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

using value::CompKey;
using value::Component;
using value::ProductDef;

/// A value to write, and the coordinates or positions of its place.
struct Write {
  Coords key;
  ArrayRef value;
};

base::Failure err_misfit(std::string_view name, const Elem& target, const Elem& given) {
  return base::fail("`but`: an override for component `{}` must be {}; this override gives {}",
                    name, target.fmt(), given.fmt());
}

Result<> fits(const Elem& target, const ProductDef& given, std::string_view prefix);

/// Whether a `given` can be written into the component `name`, whose fiber is `target`.
Result<> fits_fiber(const Elem& target, const Elem& given, std::string_view name) {
  if (target == given) return {};
  if (target.is(ElemKind::Vec) && given.is(ElemKind::Vec) && target.width() == given.width() &&
      fits_fiber(target.element(), given.element(), name)) {
    return {};
  }
  if (target.is(ElemKind::Real) && given.is(ElemKind::Int)) return {};
  if (target.is(ElemKind::Complex) && arith::is_real_or_int(given)) return {};
  if (given.is(ElemKind::Product) && target.has_keys()) {
    return fits(target, *given.product_def(), name);
  }
  return err_misfit(name, target, given);
}

/// Whether each field of `given` names a component of `target`, and fits it.
Result<> fits(const Elem& target, const ProductDef& given, std::string_view prefix) {
  for (const value::Field& field : given.fields) {
    Result<Component> component = target.component(CompKey::read(field.name));
    if (!component) {
      if (prefix.empty()) return base::fail("`but`: {}", component.error());
      return base::fail("`but`: inside component `{}`, {}", prefix, component.error());
    }
    std::string name = prefix.empty() ? field.name : base::format("{}.{}", prefix, field.name);
    TRY(fits_fiber(component->fiber, field.fiber, name));
  }
  return {};
}

Result<> embed(const Elem& target, std::span<Plane> planes, const Elem& given,
               std::span<const Plane> written);

/// Replaces the components of `target` that the fields of `given` name.
Result<> merge_site(const Elem& target, std::span<Plane> planes, const ProductDef& given,
                    std::span<const Plane> written) {
  for (std::size_t i = 0; i < given.fields.size(); ++i) {
    const value::Field& field = given.fields[i];
    Component component = *target.component(CompKey::read(field.name));
    TRY(embed(component.fiber, planes.subspan(component.offset), field.fiber,
              written.subspan(given.offset(i))));
    if (target.is(ElemKind::Color) && component.offset < 3) {
      Plane& channel = planes[component.offset];
      channel = arith::loops::map_plane<double, double>(channel, sorvel::cmap::to_linear);
    }
  }
  if (target.is(ElemKind::Rational)) {
    Result<Planes> reduced = arith::fiber::fractions(planes[0], planes[1]);
    if (!reduced) return base::fail("`but`: {}", reduced.error());
    std::ranges::move(*reduced, planes.begin());
  }
  return {};
}

/// Writes a `given` that fits over the first of `planes`, which are those of a `target`. A replaced
/// plane keeps the kind and the size that it was given in, for the caller to convert and spread.
Result<> embed(const Elem& target, std::span<Plane> planes, const Elem& given,
               std::span<const Plane> written) {
  if (target == given || target.is(ElemKind::Real)) {
    std::ranges::copy(written.first(target.dim()), planes.begin());
  } else if (given.is(ElemKind::Product)) {
    return merge_site(target, planes, *given.product_def(), written);
  } else if (target.is(ElemKind::Complex)) {
    planes[0] = written[0];
    planes[1] = Plane::single(0.0);
  } else {
    Elem into = target.element();
    Elem from = given.element();
    for (std::size_t i = 0; i < target.width(); ++i) {
      TRY(embed(into, planes.subspan(i * into.dim()), from, written.subspan(i * from.dim())));
    }
  }
  return {};
}

/// Writes the single value `written` at `site` of the planes of a `target`, which keep their kinds.
Result<> write_at(std::size_t site, const Elem& target, std::span<Plane> planes,
                  const ArrayData& written) {
  Planes leaves;
  for (const Plane& plane : planes.first(target.dim())) leaves.push_back(plane.slice(site, 1));
  TRY(embed(target, leaves, written.elem(), written.planes()));
  for (std::size_t p = 0; p < leaves.size(); ++p) planes[p].set(site, leaves[p].sample(0));
  return {};
}

/// The number of the site that `write` names in `field`, once the write is known to be sound.
Result<std::size_t> written_site(const ArrayData& field, const Write& write) {
  if (write.key.size() != field.rank()) {
    return base::fail(
        "`but`: a site key must state one coordinate per axis of the field it writes; this field "
        "is {} and the key states {}",
        field.box_str(), base::counted(write.key.size(), "coordinate"));
  }
  if (!field.space().contains(write.key)) {
    return base::fail(
        "`but`: a site write must name a site inside the field's own box; site {} is outside {}",
        site_str(write.key), field.box_str());
  }
  if (write.value->rank() != 0) {
    return base::fail(
        "`but`: the value written at site {} is one sample of the field's fiber, and this one is a "
        "field of {}",
        site_str(write.key), write.value->box_str());
  }
  if (!fits_fiber(field.elem(), write.value->elem(), "")) {
    return base::fail("`but`: the value written at site {} must be {}; this override gives {}",
                      site_str(write.key), field.elem().fmt(), write.value->elem().fmt());
  }
  std::size_t site = 0;
  for (std::size_t axis = 0; axis < field.rank(); ++axis) {
    site = site * field.shape()[axis] + base::wrapping_sub(write.key[axis], field.start_at(axis));
  }
  return site;
}

Result<Value> write_sites(const ArrayData& field, std::span<const Write> writes) {
  Planes planes = field.planes();
  for (const Write& write : writes) {
    std::size_t site = TRY(written_site(field, write));
    TRY(write_at(site, field.elem(), planes, *write.value));
  }
  return Value::array(field.with_planes(field.elem(), std::move(planes)));
}

/// The component of `fiber` that `write` names, once the write is known to be sound.
Result<Component> written_component(const Elem& fiber, const Write& write, bool literal) {
  if (!literal) {
    return base::fail(
        "`but`: a component's position is written at the call (a fiber's components are static, "
        "and this base is one {}); this key computes a coordinate — a site key writes a field, and "
        "this value holds one site",
        fiber.fmt());
  }
  if (std::ranges::any_of(write.key, [](std::int64_t position) { return position < 0; })) {
    return base::fail(
        "`but`: a component's position is a whole number counted from 0; this key states {}",
        site_str(write.key));
  }
  CompKey key = CompKey::at({write.key.begin(), write.key.end()});
  Result<Component> component = fiber.component(key);
  if (!component) return base::fail("`but`: {}", component.error());
  if (!fits_fiber(component->fiber, write.value->elem(), "")) {
    return err_misfit(key.spelling(), component->fiber, write.value->elem());
  }
  if (write.value->rank() != 0) {
    return base::fail(
        "`but`: an override for component `{}` is one value, and this one is a field of {}",
        key.spelling(), write.value->box_str());
  }
  return component;
}

Result<Write> read_entry(const ButEntry& entry) {
  Write write;
  for (const Value& key : entry.keys) {
    if (!key.is_int()) {
      return base::fail(
          "`but`: a key of the base's sites must state an Int coordinate per axis; this coordinate "
          "is {}",
          key.type_name());
    }
    write.key.push_back(key.as_int());
  }
  write.value = arith::lift::as_field(entry.value);
  if (write.value) return write;
  return base::fail(
      "`but`: the value written at site {} is one sample of the field's fiber, and this one is {}",
      site_str(write.key), entry.value.type_name());
}

bool names_position(const value::Field& field) { return CompKey::read(field.name).positions(); }

/// The writes that the single product `overrides` states under names that are numbers.
Result<std::vector<Write>> stated_writes(const ArrayData& overrides) {
  const ProductDef& def = *overrides.elem().product_def();
  std::vector<Write> writes;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    CompKey key = CompKey::read(def.fields[i].name);
    if (!key.positions()) {
      return base::fail(
          "`but`: an override states the sites it writes or the components it replaces, and this "
          "one states both; key `{}` names a component where the keys beside it name sites",
          def.fields[i].name);
    }
    // A position beyond the Ints must not wrap round to a site before the origin.
    std::int64_t coordinate = std::min<std::size_t>(key.positions()->front(), INT64_MAX);
    writes.push_back({{coordinate}, overrides.part(def.fields[i].fiber, def.offset(i))});
  }
  return writes;
}

/// Two fields merge by position: their shapes must agree, but not their starts.
Result<Value> merge_components(const ArrayData& field, const ArrayData& overrides) {
  const Elem& fiber = field.elem();
  const ProductDef& def = *overrides.elem().product_def();
  TRY(fits(fiber, def, ""));
  if (overrides.rank() > 0 && field.rank() == 0) {
    return base::fail(
        "`but`: the value on the left is one site and the override is a field of {} — an override "
        "of one site updates a whole field, and a field of overrides needs a field to update",
        overrides.box_str());
  }
  if (overrides.rank() > 0 && overrides.shape() != field.shape()) {
    return base::fail(
        "`but`: the value on the left is {} and the override is {} — two fields merge site by site "
        "at one shape",
        field.box_str(), overrides.box_str());
  }
  Planes planes = field.planes();
  TRY(merge_site(fiber, planes, def, overrides.planes()));
  for (std::size_t p = 0; p < planes.size(); ++p) {
    planes[p] = arith::lift::spread(planes[p], fiber.leaf_at(p), field.count());
  }
  return Value::array(field.with_planes(fiber, std::move(planes)));
}

}  // namespace

Result<Value> site_but(const Value& original, std::span<const ButEntry> entries) {
  const ArrayData* field = original.if_array();
  if (!field) {
    return base::fail(
        "`but` writes the sites of a field or the components of a fiber value, and the value on "
        "its left is {}",
        original.type_name());
  }
  base::SmallVector<Write, 4> writes;
  for (const ButEntry& entry : entries) writes.push_back(TRY(read_entry(entry)));
  if (field->rank() > 0) return write_sites(*field, writes);

  Planes planes = field->planes();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    Component component = TRY(written_component(field->elem(), writes[i], entries[i].literal));
    TRY(write_at(0, component.fiber, std::span(planes).subspan(component.offset),
                 *writes[i].value));
  }
  return Value::array(field->with_planes(field->elem(), std::move(planes)));
}

Result<Value> but_merge(const Value& original, const Value& overrides) {
  if (!original.is_array()) {
    return base::fail(
        "`but` updates the components of a product fiber, and the value on its left is {}",
        original.type_name());
  }
  if (!arith::is_field_of(overrides, ElemKind::Product)) {
    return base::fail(
        "`but` takes {} stating the components to replace, and the value on its right is {}",
        overrides.is_array() ? "an override" : "a product fiber", overrides.type_name());
  }
  const ArrayData& field = original.as_array();
  const ArrayData& given = overrides.as_array();
  if (field.rank() > 0 && given.rank() == 0) {
    if (std::ranges::any_of(given.elem().product_def()->fields, names_position)) {
      std::vector<Write> writes = TRY(stated_writes(given));
      return write_sites(field, writes);
    }
    if (!field.elem().has_keys()) {
      return base::fail(
          "`but`: a field's keys are its sites, and a name key writes a component of the fiber the "
          "field holds; this field holds {}, which has no components — a site of this field is "
          "written {}",
          field.elem().fmt(),
          field.rank() == 1 ? "`A but (3: v)`, and one that a name holds `A but ((k): v)`"
                            : base::format("`A but ({}: v)`", site_str(Coords(field.rank()))));
    }
  }
  return merge_components(field, given);
}

Result<Coords> site_coords(std::string_view prefix, std::string_view phrase, const ArrayData& site,
                           std::size_t rank) {
  if (site.rank() > 0) {
    return base::fail(
        "{}{}; this value is a field of {} sites — a subscript picks one position out", prefix,
        phrase, site.count());
  }
  if (site.elem().width() != rank) {
    return base::fail("{}this space has rank {}; this {} names {} coordinate(s)", prefix, rank,
                      site.elem().fmt(), site.elem().width());
  }
  return site.ints_at(0);
}

std::string site_str(std::span<const std::int64_t> coordinates) {
  std::string text =
      base::join(coordinates, ", ", [](std::int64_t x) { return std::to_string(x); });
  return coordinates.size() == 1 ? text : "(" + text + ")";
}

}  // namespace sorvel_eval::eval::arith::fiber
