// Colour conversion. Colours are held as linear-light sRGB and blended in OKLab.
//
// Everything computes at the compute width and carries values outside 0..1 through, except the
// encodings as bytes and as hex, which compute in doubles and clamp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::cmap {

using Rgb = std::array<double, 3>;
using Rgba = std::array<double, 4>;
using Rgb8 = std::array<std::uint8_t, 3>;

inline Rgb rgb_of(const Rgba& color) { return {color[0], color[1], color[2]}; }

/// The linear value of an sRGB-encoded channel, and of an encoded colour.
double to_linear(double channel);
Rgb encoded(const Rgb& color);

/// The sRGB encoding of a linear channel, in doubles at either width and without clamping.
double to_srgb(double linear);

/// What a read of a colour's channel gives: `to_srgb`, rounded to the compute width.
double channel_of(double linear);

/// `#rgb` or `#rrggbb`; the `#` may be left out.
std::optional<Rgb> parse_hex(std::string_view text);

/// The encoded bytes; NaN gives 0.
Rgb8 to_rgb8(const Rgb& color);

/// `#rrggbb`, in lower case.
std::string to_hex(const Rgb& color);

/// The hue is in degrees. A colour outside the gamut is not mapped into it.
Rgb from_oklch(double lightness, double chroma, double hue);

/// The one formula of every linear blend. `std::lerp` rounds differently.
template <class T>
constexpr T between(T from, T to, T t) {
  return from + (to - from) * t;
}

/// `t` of the way along the straight line in OKLab; outside 0..1 it extrapolates.
Rgb blend(const Rgb& from, const Rgb& to, double t);

/// `blend`, with alpha interpolated linearly.
Rgba mix(const Rgba& from, const Rgba& to, double t);

/// `mix` in two halves, for ends that are blended many times: a colour as L, a, b and alpha, and
/// the linear colour between two of those.
Rgba in_oklab(const Rgba& color);
Rgba mix_oklab(const Rgba& from, const Rgba& to, double t);

}  // namespace sorvel::cmap
