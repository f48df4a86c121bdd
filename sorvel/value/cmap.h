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

/// A matrix of the OKLab conversions, row by row.
using Matrix = std::array<std::array<double, 3>, 3>;

/// The published OKLab matrices. Each row is applied as `row[0]·v[0] + row[1]·v[1] + row[2]·v[2]`,
/// added from the left, wherever a colour is converted, so that every engine gives the same bits.
inline constexpr Matrix rgb_to_lms = {{{0.4122214708, 0.5363325363, 0.0514459929},
                                       {0.2119034982, 0.6806995451, 0.1073969566},
                                       {0.0883024619, 0.2817188376, 0.6299787005}}};
inline constexpr Matrix lms_to_lab = {{{0.2104542553, 0.7936177850, -0.0040720468},
                                       {1.9779984951, -2.4285922050, 0.4505937099},
                                       {0.0259040371, 0.7827717662, -0.8086757660}}};
inline constexpr Matrix lab_to_lms = {{{1, 0.3963377774, 0.2158037573},
                                       {1, -0.1055613458, -0.0638541728},
                                       {1, -0.0894841775, -1.2914855480}}};
inline constexpr Matrix lms_to_rgb = {{{4.0767416621, -3.3077115913, 0.2309699292},
                                       {-1.2684380046, 2.6097574011, -0.3413193965},
                                       {-0.0041960863, -0.7034186147, 1.7076147010}}};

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
