// Pixels being painted, under a clip of whole pixels.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/vector/renderer.h"

namespace platform::vector {

/// The pixels with x0 ≤ x < x1 and y0 ≤ y < y1.
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  Rect rect() const { return {1.0 * x0, 1.0 * y0, 1.0 * x1, 1.0 * y1}; }

  /// The pixels of this box that `area` touches. Its corners may be any numbers.
  PixelBox touched_by(const Rect& area) const {
    return {floor_within(area.x0, x0, x1), floor_within(area.y0, y0, y1),
            ceil_within(area.x1, x0, x1), ceil_within(area.y1, y0, y1)};
  }

  /// The bounds are never negative, so that truncation rounds down. A NaN gives `low`.
  static int floor_within(double value, int low, int high) {
    return value >= high ? high : value > low ? static_cast<int>(value) : low;
  }
  static int ceil_within(double value, int low, int high) {
    const int floor = floor_within(value, low, high);
    return floor < high && floor < value ? floor + 1 : floor;
  }
};

/// How much of a pixel a shape covers, from 0 to 255.
using Coverage = std::uint32_t;

inline Coverage coverage_of(double fraction) {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): the fraction is positive here
  return fraction >= 1 ? 255 : fraction > 0 ? static_cast<Coverage>(fraction * 255 + 0.5) : 0;
}

/// A colour in the form of a pixel.
class Ink {
 public:
  explicit Ink(const Color& color)
      : word_(scaled(0xff000000u | channel_byte(color.red) << 16 | channel_byte(color.green) << 8 |
                         channel_byte(color.blue),
                     channel_byte(color.alpha))) {}

  std::uint32_t word() const { return word_; }

  void paint(std::uint32_t& pixel, Coverage coverage) const {
    const std::uint32_t source = coverage == 255 ? word_ : scaled(word_, coverage);
    const std::uint32_t alpha = source >> 24;
    pixel = alpha == 255 ? source : source + scaled(pixel, 255 - alpha);
  }

 private:
  /// Each byte of `word` times `factor` / 255, rounded; two bytes share one multiplication.
  static std::uint32_t scaled(std::uint32_t word, std::uint32_t factor) {
    constexpr std::uint32_t even_bytes = 0x00ff00ff;
    const auto pair = [factor](std::uint32_t bytes) {
      const std::uint32_t product = (bytes & even_bytes) * factor + 0x00800080;
      return (product + (product >> 8 & even_bytes)) >> 8 & even_bytes;
    };
    return pair(word) | pair(word >> 8) << 8;
  }

  std::uint32_t word_;
};

struct Surface {
  Pixels& pixels;
  PixelBox clip;

  std::uint32_t* row(int y) const {
    return pixels.words.data() + static_cast<std::size_t>(y) * pixels.width;
  }
};

}  // namespace platform::vector
