// Painting a three-dimensional canvas: its meshes, strokes and clouds as jobs, seen through its
// camera.
#pragma once

#include "vistrel-paint/painter/tree.h"

namespace vistrel_paint::painter::tree {

/// A canvas pushes no clip, so that labels and caps at its edge are whole.
void paint_canvas3d(Painter& painter, const SceneNode::Canvas3D& node, const scene::Cell& cell,
                    const Rect& rect);

}  // namespace vistrel_paint::painter::tree
