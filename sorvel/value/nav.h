// The geometry of looking at a figure: orientations, the orbit camera, and the ticks of an axis.
// All of it computes in doubles, whatever the compute width.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/result.h"

namespace sorvel::nav {

using Vec3 = std::array<double, 3>;

/// An orientation when its length is 1; a quaternion and its negation are the same one.
struct Quat {
  double w = 1, x = 0, y = 0, z = 0;

  static Quat of(const std::array<double, 4>& q) { return {q[0], q[1], q[2], q[3]}; }

  /// The unit quaternion `t` of the way along the shorter arc; outside 0..1 it extrapolates.
  static Quat slerp(Quat from, Quat to, double t);

  /// The rotation about `turn` by its length.
  static Quat exp_so3(const Vec3& turn);

  /// The axis times the angle in radians, the shorter way round.
  Vec3 log_so3() const;

  bool operator==(const Quat&) const = default;
};

struct Camera {
  /// The screen's axes in the world. `back` points from the focus to the eye.
  struct Basis {
    Vec3 right, up, back;
  };

  Quat pose;
  Vec3 focus{};
  double distance = 0;  ///< How much of the world the view spans.

  /// The default pose: azimuth -60°, elevation 30°, and z up.
  static Quat turntable();

  Basis basis() const;

  bool operator==(const Camera&) const = default;
};

/// The multiples of a round step (1, 2 or 5 times a power of ten) that cut `lo` to `hi` into about
/// `intervals` parts. None unless both are finite and `lo < hi`; refused when they cannot be held.
Result<std::vector<double>> ticks(std::size_t intervals, double lo, double hi);

}  // namespace sorvel::nav

namespace sorvel::value {

class Value;

/// The camera that a site of the fiber `Camera` holds.
std::optional<nav::Camera> as_camera(const Value& value);

}  // namespace sorvel::value
