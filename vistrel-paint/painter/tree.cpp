#include "vistrel-paint/painter/tree.h"

#include "base/checked.h"
#include "base/match.h"
#include "base/scope.h"
#include "vistrel-paint/layout.h"
#include "vistrel-paint/painter/canvas1d.h"
#include "vistrel-paint/painter/canvas2d.h"
#include "vistrel-paint/painter/canvas3d.h"

namespace vistrel_paint::painter::tree {
namespace {

bool has_area(const Rect& rect) { return rect.width() > 0 && rect.height() > 0; }

}  // namespace

void Painter::node(const SceneNode& node, const Rect& rect) {
  if (!has_area(rect)) return;
  base::match(
      node.form,  //
      [&](const SceneNode::Text& form) { text(form, node, rect); },
      [&](const SceneNode::Canvas1D& form) { paint_canvas1d(*this, form, node, rect); },
      [&](const SceneNode::Canvas2D& form) { paint_canvas2d(*this, form, node, rect); },
      [&](const SceneNode::Canvas3D& form) { paint_canvas3d(*this, form, node, rect); },
      [&](const SceneNode::Block& form) { block(form, node, rect); });
  if (node.running && !node.is<SceneNode::Block>()) running_note(rect);
}

void Painter::text(const SceneNode::Text& text, const scene::Cell& cell, const Rect& rect) {
  Color color = text.color ? chrome::paint(*text.color) : text.failed ? chrome_.err : chrome_.fg;
  canvas_.push_clip(rect);
  canvas_.text(layout::shown_text(text), color, layout::text_size, rect.x0, rect.y0, rect.width());
  canvas_.pop_clip();
  attach(cell, rect);
}

void Painter::block(const SceneNode::Block& block, const scene::Cell& cell, const Rect& rect) {
  if (block.fill) canvas_.fill(chrome::paint(*block.fill), rect);
  attach(cell, rect);

  base::ScopedValue inside(clip_, clipped(rect));
  canvas_.push_clip(rect);
  for (const layout::Slot& slot : layout::slots(block, rect, canvas_)) {
    node(*slot.cell, layout::placed(*slot.cell, slot.rect, canvas_));
  }
  canvas_.pop_clip();
  if (block.border) canvas_.stroke(chrome::paint(*block.border), rect, canvas_.scale());
}

void Painter::attach(const scene::Cell& cell, const Rect& rect, control::Axes axes) {
  control::HostNumber host = hosts_++;
  Rect reachable = clipped(rect);
  if (!has_area(reachable)) return;
  for (const value::ControlVal& control : cell.controls) {
    painted_.controls.push_back({control, painted_.controls.size(), host, reachable, axes});
  }
}

void Painter::problem_lines(std::span<const std::string> problems, const Rect& rect) {
  double y = rect.y0;
  for (const std::string& problem : problems) {
    std::string line = "× " + problem;
    canvas_.text(line, chrome_.err, label_size, rect.x0, y, rect.width());
    // Measured apart, since a recording canvas does not wrap what it draws.
    y += canvas_.laid_out(line, fonts::Face::Sans, label_size, std::fmax(rect.width(), 1)).height;
  }
}

void Painter::running_note(const Rect& rect) {
  double top = rect.y1 - label_size * fonts::line_height * canvas_.scale();
  canvas_.text("… running", chrome_.dim, label_size, rect.x0, top, rect.width());
}

mesh::Scissor Painter::scissor(const Rect& rect) const {
  auto pixel = base::saturating_cast<std::uint32_t>;
  auto [x0, y0, x1, y1] = clipped(rect);
  std::uint32_t x = pixel(x0), y = pixel(y0);
  return {x, y, std::max(pixel(x1), x) - x, std::max(pixel(y1), y) - y};
}

mesh::MeshDraw Painter::mesh_draw(const scene::SceneMesh& mesh, const mesh::Matrix& mvp,
                                  const Rect& rect) const {
  return {{.mvp = mvp,
           .scissor = scissor(rect),
           .prims = mesh.indexes->count() / mesh.arity,
           .nvals = mesh.color->count(),
           .dim = static_cast<std::uint32_t>(mesh.verts->elem().dim()),
           .per_vertex = mesh.per == value::MeshPer::Vertex},
          {mesh.verts, mesh.indexes, mesh.color, mesh.display}};
}

}  // namespace vistrel_paint::painter::tree
