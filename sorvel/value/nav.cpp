#include "sorvel/value/nav.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "sorvel/value/value.h"

namespace sorvel::nav {
namespace {

Quat conjugate(Quat q) { return {q.w, -q.x, -q.y, -q.z}; }

Quat hamilton(Quat a, Quat b) {
  return {
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat normalized(Quat q) {
  double length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (length == 0 || !std::isfinite(length)) return {};
  return {q.w / length, q.x / length, q.y / length, q.z / length};
}

/// The round step nearest to `raw`. It is no positive number when `raw` is out of range.
double round_step(double raw) {
  double decade = std::pow(10.0, std::floor(std::log10(raw)));
  double ratio = raw / decade;
  return decade * (ratio < 1.5 ? 1 : ratio < 3 ? 2 : ratio < 7 ? 5 : 10);
}

}  // namespace

Quat Quat::slerp(Quat from, Quat to, double t) {
  Vec3 turn = hamilton(conjugate(from), to).log_so3();
  for (double& component : turn) component *= t;
  return normalized(hamilton(from, exp_so3(turn)));
}

Quat Quat::exp_so3(const Vec3& turn) {
  auto [x, y, z] = turn;
  double angle = std::sqrt(x * x + y * y + z * z);
  if (angle == 0) return {};
  double sine = std::sin(angle / 2);
  return {std::cos(angle / 2), x * sine / angle, y * sine / angle, z * sine / angle};
}

Vec3 Quat::log_so3() const {
  Quat q = w < 0 ? Quat{-w, -x, -y, -z} : *this;
  double sine = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (sine == 0) return {};
  double angle = 2 * std::atan2(sine, q.w);
  return {q.x * angle / sine, q.y * angle / sine, q.z * angle / sine};
}

Quat Camera::turntable() {
  return {0.8365163037378079, -0.12940952255126034, -0.2241438680420134, -0.4829629131445341};
}

Camera::Basis Camera::basis() const {
  auto [w, x, y, z] = pose;
  return {.right = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
          .up = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)},
          .back = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)}};
}

Result<std::vector<double>> ticks(std::size_t intervals, double lo, double hi) {
  std::vector<double> positions;
  if (!(lo < hi)) return positions;
  double step = round_step((hi - lo) / static_cast<double>(std::max<std::size_t>(intervals, 1)));
  if (!(step > 0 && std::isfinite(step))) return positions;

  // The tolerance keeps `hi` as a tick when the division falls just short of a whole number.
  auto first = base::saturating_cast<std::int64_t>(std::ceil(lo / step));
  auto last = base::saturating_cast<std::int64_t>(std::floor(hi / step + 1e-9));
  if (last < first) return positions;
  std::size_t count = base::saturating_add(std::size_t(base::wrapping_sub(last, first)), 1);
  positions.resize(TRY(base::checked_size("this list of ticks", {count}, sizeof(double))));

  // Rounding to two decimals past the step's own takes off the noise of the product.
  constexpr double finest = 1e-12;
  double scale = std::pow(10.0, std::clamp(2 - std::floor(std::log10(step)), 0.0, 12.0));
  for (std::size_t i = 0; i < count; ++i) {
    double tick = static_cast<double>(first + static_cast<std::int64_t>(i)) * step;
    positions[i] = step < finest ? tick : std::round(tick * scale) / scale;
  }
  return positions;
}

}  // namespace sorvel::nav

namespace sorvel::value {

std::optional<nav::Camera> as_camera(const Value& value) {
  const ArrayData* site = value.if_site(ElemKind::Product);
  if (!site || site->elem() != camera_fiber()) return std::nullopt;
  auto leaf = [site](std::size_t plane) { return site->plane(plane).real(0); };
  return nav::Camera{.pose = nav::Quat::of(site->quat_at_offset(3)),
                     .focus = {leaf(0), leaf(1), leaf(2)},
                     .distance = leaf(7)};
}

}  // namespace sorvel::value
