// A drawing as a flat list of operations, later ones over earlier ones.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/vector/geometry.h"
#include "platform/vector/text.h"

namespace platform::vector {

/// How a stroke ends. Its joins are always round.
enum class Cap : std::uint8_t { Round, Butt };

/// Cells of a grid laid on whole pixels, as an image is: the pixel (x, y) of the box takes the
/// colour of the cell in row `rows[y - y0]` and column `columns[x - x0]`, and keeps its own where
/// either is `none` or that colour is not a number. Unlike a shape, it is not antialiased.
struct PixelCells {
  static constexpr std::int32_t none = -1;

  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::vector<std::int32_t> columns;  ///< The cell's column of each column of pixels from `x0`.
  std::vector<std::int32_t> rows;     ///< The cell's row of each row of pixels from `y0`.
  std::size_t row_length = 0;         ///< Cells to a row of `colors`.
  std::vector<Color> colors;          ///< Row by row.
};

/// Adding a shape allocates nothing of its own, so a scene can hold millions. Any number is
/// accepted: a shape far larger than the picture is cut to it, and an operation that holds a NaN
/// or an infinity is left out.
class Scene {
 public:
  /// Fills follow the non-zero rule.
  void fill(const Color& color, const Rect& rect);
  void fill(const Color& color, const RoundedRect& rounded);
  void fill(const Color& color, const Circle& circle);
  void fill(const Color& color, const Path& path);

  /// A stroke covers each pixel once, however often it crosses itself.
  void stroke(const Color& color, const Rect& rect, double width, Cap cap = Cap::Round);
  void stroke(const Color& color, const RoundedRect& rounded, double width, Cap cap = Cap::Round);
  void stroke(const Color& color, const Line& line, double width, Cap cap = Cap::Round);
  void stroke(const Color& color, const Path& path, double width, Cap cap = Cap::Round);

  /// Confines what follows to the pixels that `rect` touches, within the clips already in force.
  /// A clip that is left out still takes its `pop_clip`.
  void push_clip(const Rect& rect);
  /// Does nothing when no clip is in force.
  void pop_clip();

  /// Draws `text` with its top left corner at `origin`. Only the renderer that laid it out can
  /// render the scene.
  void draw_text(const Color& color, const TextLayout& text, Point origin);

  /// Paints cells over what is below them, within the clips in force.
  void paint(PixelCells cells);

  /// Draws all of `other` over this scene, within the clips now in force.
  void append(const Scene& other);

  bool empty() const { return operations_.empty(); }

  // The stored form, which renderers read.

  enum class Action : std::uint8_t {
    FillRect,    ///< Two points: the least and the greatest corner.
    FillCircle,  ///< One point, with `size` as the radius.
    FillPath,    ///< `count` verbs and their points.
    StrokePath,  ///< `count` verbs and their points, with `size` as the width.
    PushClip,    ///< Two points, as for `FillRect`.
    PopClip,     ///< Nothing.
    Glyphs,      ///< `count` glyphs, with `size` as the pixels to the em.
    Cells,       ///< The next of `cells`.
  };

  /// Each operation takes the next entries of `points`, `verbs` and `glyphs`. All are finite.
  struct Operation {
    Action action;
    Cap cap = Cap::Round;
    std::uint32_t count = 0;
    Color color = {};
    double size = 0;
  };

  std::span<const Operation> operations() const { return operations_; }
  std::span<const Point> points() const { return points_; }
  std::span<const Verb> verbs() const { return verbs_; }
  std::span<const Glyph> glyphs() const { return glyphs_; }
  std::span<const PixelCells> cells() const { return cells_; }

 private:
  /// Answers false, having added nothing, when a number is not finite.
  bool add(Operation operation, std::span<const Point> points, std::span<const Verb> verbs = {});
  bool add_rect(Action action, const Color& color, const Rect& rect);

  std::vector<Operation> operations_;
  std::vector<Point> points_;
  std::vector<Verb> verbs_;
  std::vector<Glyph> glyphs_;
  std::vector<PixelCells> cells_;
};

}  // namespace platform::vector
