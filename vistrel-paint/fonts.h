// The two font families that the program carries, so that a figure looks the same on every machine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/vector/renderer.h"

namespace vistrel_paint::fonts {

enum class Face : std::uint8_t {
  Sans,  ///< Fira Sans, and Fira Code for the characters that it lacks.
  Mono,  ///< Fira Code.
};

/// The distance between two lines of text, in ems.
inline constexpr double line_height = 1.35;

/// The faces as CSS `font-family` lists. Only a browser ever gets past the embedded families.
inline constexpr std::string_view sans_stack =
    "'Fira Sans', 'Fira Code', 'Helvetica Neue', Helvetica, Arial, 'DejaVu Sans', "
    "'Liberation Sans', sans-serif";
inline constexpr std::string_view mono_stack =
    "'Fira Code', 'SF Mono', Menlo, Monaco, 'Cascadia Mono', Consolas, 'DejaVu Sans Mono', "
    "monospace";

/// A renderer that holds the two families and no other. One thread uses it at a time.
class Fonts {
 public:
  /// `size` and `max_width` are device pixels.
  platform::vector::TextLayout layout(std::string_view text, Face face, double size,
                                      std::optional<double> max_width);

  /// The only renderer that can turn a scene with these fonts' text into pixels.
  platform::vector::Renderer& renderer() { return *renderer_; }

 private:
  friend Result<Fonts> font_context();
  Fonts() = default;

  std::unique_ptr<platform::vector::Renderer> renderer_;
  std::array<platform::vector::FontId, 2> sans_then_mono_{};
};

/// Fails only when the drawing module cannot be loaded.
Result<Fonts> font_context();

/// A CSS `@font-face` rule for each family, with its font inside: some 300 kB.
std::string face_css();

}  // namespace vistrel_paint::fonts
