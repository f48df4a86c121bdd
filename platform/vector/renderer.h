// Lays out text and renders scenes to pixels in memory. It needs no GPU and reads no system font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/vector/scene.h"
#include "platform/vector/text.h"

namespace platform::vector {

/// The longest side of a picture, in pixels.
inline constexpr std::uint32_t max_side = 32767;

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Rows from the top, without padding. A pixel is 0xAARRGGBB with premultiplied alpha, which in
  /// memory is blue, green, red, alpha.
  std::vector<std::uint32_t> words;

  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    return words[std::size_t{y} * width + x];
  }
};

/// Owns fonts and their caches. One thread uses it at a time.
class Renderer {
 public:
  virtual ~Renderer() = default;

  /// `file` is a TrueType or OpenType font. It is not copied and must outlive the renderer.
  virtual Result<FontId> add_font(std::string_view file) = 0;

  /// Shapes UTF-8 text from left to right. Advances are unhinted, so extents are proportional to
  /// the size. Asking again for a recent text, at any size or width, does not shape it again.
  virtual TextLayout layout(std::string_view text, const TextStyle& style) = 0;

  /// Draws `scene` over `base`, antialiased. Fails when a side is 0 or above `max_side`, or when
  /// the picture cannot be held.
  virtual Result<Pixels> render(const Scene& scene, const Color& base, std::uint32_t width,
                                std::uint32_t height) = 0;
};

/// A renderer with no fonts. The first call loads the module that holds it.
Result<std::unique_ptr<Renderer>> make_renderer();

/// What the loadable module gives to `make_renderer`.
class Module {
 public:
  virtual Result<std::unique_ptr<Renderer>> make_renderer() = 0;

 protected:
  ~Module() = default;
};

}  // namespace platform::vector
