// Painting a two-dimensional canvas: its flat elements through two frames, and its meshes as
// jobs in front of one another.
#pragma once

#include "vistrel-paint/painter/tree.h"

namespace vistrel_paint::painter::tree {

/// A canvas pushes no clip, so that labels and caps at its edge are whole.
void paint_canvas2d(Painter& painter, const SceneNode::Canvas2D& node, const scene::Cell& cell,
                    const Rect& rect);

}  // namespace vistrel_paint::painter::tree
