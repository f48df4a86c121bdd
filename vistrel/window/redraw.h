// Making the window, and painting a frame: the figure, the meshes over it, and the chrome over
// those. A key writes the figure as a PNG.
#pragma once

#include "base/result.h"
#include "vistrel/window/app.h"

namespace vistrel::window {

/// Makes the window and its swapchain.
Result<> open_window(App& app);

/// Paints a frame and presents it, and writes a snapshot that is due.
Result<> redraw(App& app);

}  // namespace vistrel::window
