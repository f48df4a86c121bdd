#include "vistrel/window/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vistrel::window {

Panel panel(double width, double height, double scale) {
  double bottom = height - footer_height * scale;
  double room = std::max(bottom, 0.0);
  double low = std::min(138.8 * scale, room);
  double high = std::min(std::max(0.6 * height, 138.8 * scale), room);
  double tall = std::clamp(0.4 * height, low, std::max(low, high));
  return {{0, bottom - tall, width, bottom}, 10 * scale, 14.85 * scale};
}

void scroll_by(std::uint64_t& scroll, double& carry, double lines) {
  carry += lines;
  double whole = std::trunc(carry);
  carry -= whole;
  double moved = static_cast<double>(scroll) + whole;
  scroll = moved <= 0 ? 0 : moved >= 0x1p64 ? UINT64_MAX : static_cast<std::uint64_t>(moved);
}

Rect chip(Canvas& canvas, std::string_view label, const Color& fill, const Color& ink, double right,
          double top, double bottom) {
  double scale = canvas.scale();
  double width = canvas.measure_mono(label, text_size).width;
  Rect box{right - width - 18 * scale, top, right, bottom};
  double radius = std::min(box.height() / 2, std::min(box.width(), box.height()) / 2);
  canvas.fill(fill, platform::vector::RoundedRect{box, radius});
  canvas.run_mono(label, ink, text_size, box.x0 + 9 * scale, box.center().y, 0, 0.5);
  return box;
}

}  // namespace vistrel::window
