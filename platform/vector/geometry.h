// The shapes and colours of flat drawings. Lengths are pixels; x runs to the right and y downwards.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::vector {

/// sRGB-encoded, with straight alpha. Drawing clamps each channel to 0…1 and takes a NaN as 0.
struct Color {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 1;

  static constexpr Color from_rgba8(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                    std::uint8_t alpha = 255) {
    return {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
  }

  bool operator==(const Color&) const = default;
};

inline constexpr Color transparent{0, 0, 0, 0};

/// The byte nearest to a channel of a `Color`: saturating, and 0 for a NaN.
constexpr std::uint8_t channel_byte(float channel) {
  const float scaled = channel * 255 + 0.5f;
  return scaled >= 255 ? 255 : scaled > 0 ? static_cast<std::uint8_t>(scaled) : 0;
}

struct Point {
  double x = 0;
  double y = 0;

  bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
  double length() const { return std::hypot(x, y); }

  bool operator==(const Point&) const = default;
  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend Point operator*(Point a, double factor) { return {a.x * factor, a.y * factor}; }
};

/// Drawing accepts the corners in either order.
struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  Point center() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }

  /// The left and top edges are inside; the right and bottom edges are not.
  bool contains(Point point) const {
    return x0 <= point.x && point.x < x1 && y0 <= point.y && point.y < y1;
  }

  /// Grown by `margin` on every side; a negative margin shrinks it.
  Rect inflated(double margin) const {
    return {x0 - margin, y0 - margin, x1 + margin, y1 + margin};
  }

  /// The same area with x0 ≤ x1 and y0 ≤ y1.
  Rect normalized() const;

  /// The common part of two normalized rectangles; it has no area when they are apart.
  Rect intersection(const Rect& other) const;

  bool operator==(const Rect&) const = default;
};

/// Drawing limits `radius` to half the shorter side.
struct RoundedRect {
  Rect rect;
  double radius = 0;
};

struct Circle {
  Point center;
  double radius = 0;
};

struct Line {
  Point from;
  Point to;
};

/// One step of a path.
enum class Verb : std::uint8_t {
  Move,   ///< Starts a subpath at one point.
  Line,   ///< Runs straight to one point.
  Cubic,  ///< Takes two control points and then its end.
  Close,  ///< Runs straight back to the start of the subpath; takes no point.
};

constexpr std::size_t point_count(Verb verb) {
  return verb == Verb::Cubic ? 3 : verb == Verb::Close ? 0 : 1;
}

/// A list of verbs, each of which takes the next `point_count` entries of `points`.
class Path {
 public:
  void move_to(Point point);
  void line_to(Point point);
  /// Stored as the equal cubic from the last point given, which is (0, 0) in an empty path.
  void quad_to(Point control, Point end);
  void cubic_to(Point first_control, Point second_control, Point end);
  void close();

  /// Keeps the storage, so that one path can serve a whole series of shapes.
  void clear();

  bool empty() const { return verbs_.empty(); }
  std::span<const Verb> verbs() const { return verbs_; }
  std::span<const Point> points() const { return points_; }

  bool operator==(const Path&) const = default;

 private:
  std::vector<Verb> verbs_;
  std::vector<Point> points_;
};

/// From (x0, y0) by way of (x1, y0), with the corners as they are given.
Path outline(const Rect& rect);
Path outline(const RoundedRect& rounded);
/// From the rightmost point, in cubic arcs that stay within a tenth of a pixel.
Path outline(const Circle& circle);
Path outline(const Line& line);

}  // namespace platform::vector
