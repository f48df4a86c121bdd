#include "vistrel-paint/painter/control.h"

#include <array>

#include "base/contains.h"

namespace vistrel_paint::painter::control {
namespace {

using gesture::Ask;
using gesture::Asks;
using value::ControlKind;

double fraction(double at, double from, double to) {
  return from == to ? 0.5 : (at - from) / (to - from);
}

Point fractions(const Rect& rect, Point pointer) {
  return {fraction(pointer.x, rect.x0, rect.x1), fraction(pointer.y, rect.y1, rect.y0)};
}

Value along(Axes axes, Point at) {
  if (axes == Axes::Both) return Value::vecr(std::array{at.x, at.y});
  return Value::real(axes == Axes::X ? at.x : at.y);
}

}  // namespace

bool ControlRect::claims(GestureRole role) const {
  const sorvel::builtins::BuiltinSig* row = sorvel::builtins::view_sig(name(control.kind));
  return row && base::contains(row->claims, role);
}

ControlGrab ControlRect::grab(Point pointer) const {
  ControlGrab grab{.ports = control.ports, .carry = {}, .slot = slot, .kind = control.kind};
  if (control.kind != ControlKind::Tap && control.kind != ControlKind::Key &&
      !control.writes.empty()) {
    grab.carry.at = fractions(rect, pointer);
  }
  return grab;
}

Asks ControlRect::writes(const ControlCarry& carry, Point pointer) const {
  if (control.kind == ControlKind::Key) return batch();
  return gesture_batch(gesture_value(pointer, carry.at, std::nullopt), carry.frozen);
}

Asks ControlRect::gesture_writes(Point pointer, double factor) const {
  return gesture_batch(gesture_value(pointer, std::nullopt, factor));
}

Asks ControlRect::batch() const {
  Asks asks;
  for (auto& [port, write] : control.batch()) {
    asks.emplace_back(std::move(port), Ask::Fixed{std::move(write), control.kind});
  }
  return asks;
}

Asks ControlRect::gesture_batch(const Value& payload, const gesture::Frozen& frozen) const {
  Asks asks;
  for (auto& [port, write] : control.batch()) {
    asks.emplace_back(std::move(port),
                      Ask::Gesture{std::move(write), payload, frozen, control.kind});
  }
  return asks;
}

Value ControlRect::point_frac(Point pointer) const { return along(axes, fractions(rect, pointer)); }

Value ControlRect::gesture_value(Point pointer, std::optional<Point> grab,
                                 std::optional<double> factor) const {
  std::vector<std::pair<std::string, Value>> measurements{{"at", point_frac(pointer)}};
  if (grab) measurements.emplace_back("grab", along(axes, *grab));
  if (factor) measurements.emplace_back("factor", Value::real(*factor));
  return Value::gesture(std::move(measurements));
}

}  // namespace vistrel_paint::painter::control
