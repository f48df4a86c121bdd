// The scenes of the three canvases. An element that fails becomes one of the canvas's problems, and
// one that the canvas cannot draw is left out.
#pragma once

#include "vistrel-paint/build/host.h"
#include "vistrel-paint/scene.h"

namespace vistrel_paint::build {

scene::SceneNode scene_for_canvas(Host& host, NodeId key, const value::ViewVal::Canvas1D& view);
scene::SceneNode scene_for_canvas(Host& host, NodeId key, const value::ViewVal::Canvas2D& view);
scene::SceneNode scene_for_canvas(Host& host, NodeId key, const value::ViewVal::Canvas3D& view);

}  // namespace vistrel_paint::build
