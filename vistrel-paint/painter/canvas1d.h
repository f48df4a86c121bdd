// Painting a one-dimensional canvas: a band along one axis, with its spans, marks and labels.
#pragma once

#include "vistrel-paint/painter/tree.h"

namespace vistrel_paint::painter::tree {

/// A canvas pushes no clip, so that labels and caps at its edge are whole.
void paint_canvas1d(Painter& painter, const SceneNode::Canvas1D& node, const scene::Cell& cell,
                    const Rect& rect);

}  // namespace vistrel_paint::painter::tree
