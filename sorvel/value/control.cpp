#include "sorvel/value/control.h"

#include <algorithm>
#include <array>

namespace sorvel::value {
namespace {

/// `measurement` as a field of one site, when a product can hold it.
std::optional<ArrayData> as_single_site(const Value& measurement) {
  auto single = [](Sample sample) {
    Plane plane = Plane::filled(plane_kind(sample.leaf()), 1, sample);
    return ArrayData::from_planes({}, Elem::of(sample.leaf()), {plane});
  };
  if (measurement.is_int()) return single(Sample::integer(measurement.as_int()));
  if (measurement.is_real()) return single(Sample::real(measurement.as_real()));
  if (measurement.is_bool()) return single(Sample::boolean(measurement.as_bool()));
  const ArrayData* field = measurement.if_array();
  if (field && field->count() == 1) return field->site_at(0);
  return std::nullopt;
}

}  // namespace

std::string_view name(ControlKind kind) {
  constexpr std::array<std::string_view, 5> names = {"scrub", "hover", "tap", "key", "wheel"};
  return names[static_cast<std::size_t>(kind)];
}

std::vector<std::pair<std::string, Write>> ControlVal::batch() const {
  // The named writes lead `ports` and have no value to write, so each write of the braces pairs
  // with one of the ports that follow them.
  std::size_t count = std::min(ports.size(), writes.size());
  std::size_t named = ports.size() - count;
  std::vector<std::pair<std::string, Write>> pairs;
  for (std::size_t i = 0; i < count; ++i) pairs.emplace_back(ports[named + i].port, writes[i]);
  return pairs;
}

Value Value::gesture(std::vector<std::pair<std::string, Value>> measurements) {
  std::vector<Field> fields;
  Planes planes;
  for (auto& [measured, measurement] : measurements) {
    if (std::optional<ArrayData> site = as_single_site(measurement)) {
      fields.push_back({std::move(measured), site->elem()});
      planes.append(site->planes());
    }
  }
  Elem fiber = Elem::product("", "", std::move(fields));
  return array(ArrayData::from_planes({}, std::move(fiber), std::move(planes)));
}

}  // namespace sorvel::value
