// The one surface on which everything flat is drawn. It either builds a scene for the renderer or
// records the same drawing for a page to replay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sum.h"
#include "platform/vector/scene.h"
#include "vistrel-paint/fonts.h"
#include "vistrel-paint/vocabulary.h"

namespace vistrel_paint::paint {

using platform::vector::TextLayout;

/// Red in the lowest byte, then green, blue and alpha.
using Rgba8 = std::uint32_t;

/// Each channel to its nearest byte: saturating, and 0 for a NaN.
Rgba8 rgba8(const Color& color);

struct OpCases {
  /// By the non-zero rule.
  struct Fill {
    Rgba8 color;
    Path path;
  };
  /// With round joins, and round caps unless `butt`.
  struct Stroke {
    Rgba8 color;
    double width;
    bool butt;
    Path path;
  };
  struct Clip {
    Path path;
  };
  /// Ends the innermost clip.
  struct Unclip {};
  /// The point at the fractions `ax` and `ay` of the text's own box lies on (`x`, `y`).
  struct Text {
    bool mono;
    float size;  ///< Logical pixels.
    Rgba8 color;
    double x, y, ax, ay;
    std::optional<double> width;  ///< Where a paragraph wraps; a label has none.
    std::string text;
  };
};

/// One recorded operation.
struct Op
    : OpCases,
      base::Sum<OpCases::Fill, OpCases::Stroke, OpCases::Clip, OpCases::Unclip, OpCases::Text> {
  using Sum::Sum;
};

struct TextSize {
  double width = 0;
  double height = 0;
};

/// Every length is in device pixels but a text's `size`, which is logical. Later drawing lies over
/// earlier. A canvas borrows its target and its fonts, and measures alike in both modes.
class Canvas {
 public:
  /// A live canvas, whose scene `fonts.renderer()` can render.
  Canvas(platform::vector::Scene& scene, fonts::Fonts& fonts, double scale)
      : target_(&scene), fonts_(fonts), scale_(scale) {}

  /// A recording canvas, which appends to `record`.
  Canvas(std::vector<Op>& record, fonts::Fonts& fonts, double scale)
      : target_(&record), fonts_(fonts), scale_(scale) {}

  /// Device pixels to the logical pixel.
  double scale() const { return scale_; }

  void fill(const Color& color, const Rect& shape);
  void fill(const Color& color, const RoundedRect& shape);
  void fill(const Color& color, const Circle& shape);
  void fill(const Color& color, const Path& shape);

  /// With round joins and round caps.
  void stroke(const Color& color, const Rect& shape, double width);
  void stroke(const Color& color, const RoundedRect& shape, double width);
  void stroke(const Color& color, const Line& shape, double width);
  void stroke(const Color& color, const Path& shape, double width);

  /// With ends that are cut square at their points.
  void stroke_butt(const Color& color, const Line& shape, double width);
  void stroke_butt(const Color& color, const Path& shape, double width);

  /// Clips nest, and each push takes one pop.
  void push_clip(const Rect& rect);
  void pop_clip();

  /// Whether `paint` draws cells as pixels. A recording leaves them to the page, as meshes.
  bool paints_pixels() const { return std::holds_alternative<platform::vector::Scene*>(target_); }
  /// Cells laid on whole device pixels. A recording takes nothing from them.
  void paint(platform::vector::PixelCells cells);

  /// Without `max_width`, only a line feed starts a new line.
  TextLayout laid_out(std::string_view text, fonts::Face face, float size,
                      std::optional<double> max_width = std::nullopt);

  /// The box of a label, without its trailing white space.
  TextSize measure(std::string_view text, float size);
  TextSize measure_mono(std::string_view text, float size);

  /// Where the next label starts after this sans-serif one: trailing white space counts.
  double advance(std::string_view text, float size);

  /// Draws a label so that the point at the fractions `ax` and `ay` of its box, from the top left
  /// corner, lies on (`x`, `y`).
  void placed(std::string_view text, fonts::Face face, const Color& color, float size, double x,
              double y, double ax, double ay);
  void run(std::string_view text, const Color& color, float size, double x, double y, double ax,
           double ay) {
    placed(text, fonts::Face::Sans, color, size, x, y, ax, ay);
  }
  void run_mono(std::string_view text, const Color& color, float size, double x, double y,
                double ax, double ay) {
    placed(text, fonts::Face::Mono, color, size, x, y, ax, ay);
  }

  /// Draws a sans-serif paragraph from its top left corner, wrapped at `width`, and answers its
  /// height. A recording leaves the wrapping to the page, and so answers the height of one line.
  double text(std::string_view text, const Color& color, float size, double x, double y,
              double width);

  /// Draws a layout from its top left corner. A recording takes nothing from it.
  void encode(const TextLayout& layout, const Color& color, double x, double y);

 private:
  template <class Shape>
  void fill_shape(const Color& color, const Shape& shape);
  template <class Shape>
  void stroke_shape(const Color& color, const Shape& shape, double width,
                    platform::vector::Cap cap);

  /// Null for a recording canvas, which has `record`.
  platform::vector::Scene* live();
  void record(Op op);

  std::variant<platform::vector::Scene*, std::vector<Op>*> target_;
  fonts::Fonts& fonts_;
  double scale_;
};

}  // namespace vistrel_paint::paint
