#include "vistrel-paint/painter/chrome.h"

#include <cmath>

#include "base/checked.h"
#include "sorvel/value/read.h"

namespace vistrel_paint::painter::chrome {
namespace {

namespace cmap = sorvel::cmap;

Color opaque(const cmap::Rgb& color) {
  auto [red, green, blue] = cmap::to_rgb8(color);
  return Color::from_rgba8(red, green, blue);
}

Color blended(const cmap::Rgb& from, const cmap::Rgb& to, double t) {
  return opaque(cmap::blend(from, to, t));
}

cmap::Rgb themed(const std::optional<Value>& theme, std::string_view key,
                 std::string_view fallback) {
  std::optional<Value> member = theme ? value::component(*theme, key) : std::nullopt;
  std::optional<std::vector<Rgba>> colors = member ? value::as_colors(*member) : std::nullopt;
  return colors && !colors->empty() ? cmap::rgb_of(colors->front()) : *cmap::parse_hex(fallback);
}

}  // namespace

Chrome Chrome::derive(const std::optional<cmap::Rgb>& ground, const std::optional<Value>& theme) {
  cmap::Rgb bg = ground ? *ground : themed(theme, "bg", "#282c34");
  cmap::Rgb fg = themed(theme, "fg", "#abb2bf");
  cmap::Rgb err = themed(theme, "err", "#e06c75");
  return {
      .bg = opaque(bg),
      .fg = opaque(fg),
      .dim = opaque(themed(theme, "dim", "#545862")),
      .err = opaque(err),
      .accent = opaque(themed(theme, "accent", "#56b6c2")),
      .rule = opaque(themed(theme, "rule", "#3e4451")),
      .panel = blended(bg, fg, 0.043),
      .band = blended(bg, fg, 0.09),
      .edge = blended(bg, fg, 0.143),
      .chip = blended(bg, fg, 0.19),
      .err_band = blended(bg, err, 0.14),
      .err_chip = blended(bg, err, 0.24),
      .warn = blended(err, fg, 0.45),
  };
}

Color paint(const Rgba& color) {
  Color drawn = opaque(cmap::rgb_of(color));
  drawn.alpha = base::saturating_cast<std::uint8_t>(std::round(color[3] * 255)) / 255.0f;
  return drawn;
}

}  // namespace vistrel_paint::painter::chrome
