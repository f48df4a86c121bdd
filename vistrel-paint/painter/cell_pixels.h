// Faces that tile a grid of cells, painted as pixels in place of the mesh pass's triangles. A
// heat map of a quarter of a million cells is then an image to paint, not half a million
// triangles to rasterise.
#pragma once

#include <optional>

#include "platform/vector/scene.h"
#include "vistrel-paint/mesh.h"
#include "vistrel-paint/painter.h"
#include "vistrel-paint/scene.h"

namespace vistrel_paint::painter {

/// The pixels of `mesh` as the mesh pass would draw it through `mvp` within `scissor`: each pixel
/// whose centre falls in a cell takes the cell's colour, with the pass's rounding of corners to
/// its sub-pixel grid and its rule for a centre on an edge. Nothing unless the faces are the two
/// triangles of each cell of a lattice whose columns share their x and rows their y, each cell's
/// triangles of one colour, opaque or left out, and every corner within the frame, so that no
/// triangle is clipped.
std::optional<platform::vector::PixelCells> cell_pixels(const scene::SceneMesh& mesh,
                                                        const mesh::Matrix& mvp,
                                                        const mesh::Scissor& scissor,
                                                        Viewport viewport);

}  // namespace vistrel_paint::painter
