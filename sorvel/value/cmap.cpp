#include "sorvel/value/cmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/checked.h"
#include "base/format.h"
#include "sorvel/value/num.h"

namespace sorvel::cmap {
namespace {

template <class T>
using Triple = std::array<T, 3>;

template <class T>
Triple<T> transformed(const Matrix& matrix, const Triple<T>& v) {
  auto dot = [&v](const Triple<double>& row) {
    return T(row[0]) * v[0] + T(row[1]) * v[1] + T(row[2]) * v[2];
  };
  return {dot(matrix[0]), dot(matrix[1]), dot(matrix[2])};
}

template <class T>
Triple<T> to_oklab(const Rgb& color) {
  Triple<T> lms = transformed<T>(rgb_to_lms, {T(color[0]), T(color[1]), T(color[2])});
  for (T& cone : lms) cone = std::cbrt(cone);
  return transformed(lms_to_lab, lms);
}

template <class T>
Rgb from_oklab(const Triple<T>& lab) {
  Triple<T> lms = transformed(lab_to_lms, lab);
  for (T& cone : lms) cone = cone * cone * cone;
  auto [red, green, blue] = transformed(lms_to_rgb, lms);
  return {red, green, blue};
}

std::uint8_t to_byte(double channel) {
  return base::saturating_cast<std::uint8_t>(
      std::round(to_srgb(std::clamp(channel, 0.0, 1.0)) * 255));
}

}  // namespace

double to_linear(double channel) {
  return num::at_width([channel]<class T>(T) -> double {
    if (channel <= T(0.04045)) return T(channel) / T(12.92);
    return std::pow((T(channel) + T(0.055)) / T(1.055), T(2.4));
  });
}

Rgb encoded(const Rgb& color) {
  return {to_linear(color[0]), to_linear(color[1]), to_linear(color[2])};
}

double to_srgb(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

double channel_of(double linear) {
  return num::at_width([linear]<class T>(T) -> double { return T(to_srgb(linear)); });
}

std::optional<Rgb> parse_hex(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 6) return std::nullopt;
  std::size_t digits = text.size() / 3;
  Rgb color;
  for (std::size_t i = 0; i < 3; ++i) {
    const char* first = text.data() + i * digits;
    unsigned code = 0;
    if (std::from_chars(first, first + digits, code, 16).ptr != first + digits) return std::nullopt;
    color[i] = (digits == 1 ? 17 * code : code) / 255.0;
  }
  return encoded(color);
}

Rgb8 to_rgb8(const Rgb& color) { return {to_byte(color[0]), to_byte(color[1]), to_byte(color[2])}; }

std::string to_hex(const Rgb& color) {
  auto [red, green, blue] = to_rgb8(color);
  return base::format("#{:02x}{:02x}{:02x}", red, green, blue);
}

Rgb from_oklch(double lightness, double chroma, double hue) {
  return num::at_width([&]<class T>(T) {
    T angle = T(hue) * T(std::numbers::pi / 180);
    return from_oklab<T>({T(lightness), T(chroma) * std::cos(angle), T(chroma) * std::sin(angle)});
  });
}

Rgba in_oklab(const Rgba& color) {
  return num::at_width([&]<class T>(T) {
    auto [lightness, a, b] = to_oklab<T>(rgb_of(color));
    return Rgba{lightness, a, b, color[3]};
  });
}

Rgba mix_oklab(const Rgba& from, const Rgba& to, double t) {
  return num::at_width([&]<class T>(T) {
    auto channel = [&](std::size_t i) { return between(T(from[i]), T(to[i]), T(t)); };
    auto [red, green, blue] = from_oklab<T>({channel(0), channel(1), channel(2)});
    return Rgba{red, green, blue, channel(3)};
  });
}

namespace {

/// The colour's bits, which tell a cache every NaN and both zeros apart.
std::array<std::uint64_t, 4> bits(const Rgba& color) {
  return std::bit_cast<std::array<std::uint64_t, 4>>(color);
}

/// `in_oklab` of the colour that came last. A colour map blends the same two ends at many sites in
/// a row, and their cube roots are most of a blend.
class LastInOklab {
 public:
  const Rgba& operator()(const Rgba& color) {
    const bool single = num::is_single();
    if (!filled_ || single != single_ || bits(color) != bits(color_)) {
      filled_ = true;
      single_ = single;
      color_ = color;
      lab_ = in_oklab(color);
    }
    return lab_;
  }

 private:
  bool filled_ = false;
  bool single_ = false;
  Rgba color_{}, lab_{};
};

}  // namespace

Rgba mix(const Rgba& from, const Rgba& to, double t) {
  thread_local LastInOklab from_lab, to_lab;
  return mix_oklab(from_lab(from), to_lab(to), t);
}

Rgb blend(const Rgb& from, const Rgb& to, double t) {
  return rgb_of(mix({from[0], from[1], from[2], 1}, {to[0], to[1], to[2], 1}, t));
}

}  // namespace sorvel::cmap
