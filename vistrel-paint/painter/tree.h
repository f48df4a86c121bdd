// The walk that paints a scene, from the root's rectangle down. Each canvas has a file of its own,
// which paints through what the walk gives it here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vistrel-paint/layout.h"
#include "vistrel-paint/painter.h"

namespace vistrel_paint::painter::tree {

using scene::SceneNode;

/// Lives for one painting.
class Painter {
 public:
  Painter(paint::Canvas& canvas, const chrome::Chrome& chrome, Viewport viewport, Cells cells)
      : canvas_(canvas), chrome_(chrome), viewport_(viewport), cells_(cells) {}

  /// In a rectangle without area, a node is not painted and takes no host number.
  void node(const SceneNode& node, const Rect& rect);

  Painted finish() && { return std::move(painted_); }

  // What a canvas paints through.

  paint::Canvas& canvas() { return canvas_; }
  Viewport viewport() const { return viewport_; }
  /// A recording leaves every mesh to the page.
  bool paints_cells() const { return cells_ == Cells::AsPixels && canvas_.paints_pixels(); }
  /// What the enclosing blocks and the viewport leave to paint in.
  Rect visible() const { return clipped(viewport_.rect()); }

  /// Gives the cell the next host number, and records its controls.
  void attach(const scene::Cell& cell, const Rect& rect, control::Axes axes = control::Axes::Both);

  void problem_lines(std::span<const std::string> problems, const Rect& rect);

  /// The job that draws `mesh` through `mvp`, within what is left of `rect`.
  mesh::MeshDraw mesh_draw(const scene::SceneMesh& mesh, const mesh::Matrix& mvp,
                           const Rect& rect) const;
  mesh::Scissor scissor(const Rect& rect) const;

  /// Meshes and clouds, to be drawn after the flat part.
  void add_jobs(mesh::MeshGroup group) { painted_.jobs.push_back(std::move(group)); }
  bool has_jobs() const { return !painted_.jobs.empty(); }

 private:
  void text(const SceneNode::Text& text, const scene::Cell& cell, const Rect& rect);
  void block(const SceneNode::Block& block, const scene::Cell& cell, const Rect& rect);
  void running_note(const Rect& rect);

  /// What the enclosing blocks leave of `rect`.
  Rect clipped(const Rect& rect) const { return clip_ ? rect.intersection(*clip_) : rect; }

  paint::Canvas& canvas_;
  const chrome::Chrome& chrome_;
  Viewport viewport_;
  Cells cells_;
  std::optional<Rect> clip_;
  control::HostNumber hosts_ = 0;
  Painted painted_;
};

using layout::label_size;

/// Draws label `item` of a `labels` element at its position, unless `room`, what is left to paint
/// in, would cut it: a label is shown whole or not at all, since a cut one can say another number.
template <class Labels>
void draw_label(paint::Canvas& canvas, const Labels& labels, std::size_t item, const Color& color,
                Point at, const Rect& room) {
  const std::string& text = (*labels.strings)[item];
  auto [ax, ay] = value::Anchor::at(*labels.anchor, item);
  paint::TextSize size = canvas.measure(text, label_size);
  // A pixel of slack, for the rounding of glyph boxes.
  Rect box = Rect{at.x - ax * size.width, at.y - ay * size.height, at.x + (1 - ax) * size.width,
                  at.y + (1 - ay) * size.height}
                 .inflated(-1);
  if (box.x0 < room.x0 || box.y0 < room.y0 || box.x1 > room.x1 || box.y1 > room.y1) return;
  canvas.run(text, color, label_size, at.x, at.y, ax, ay);
}

}  // namespace vistrel_paint::painter::tree
