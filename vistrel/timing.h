// Where the window's time goes, for `--time`. Until `enable`, a call costs one test of a flag. Any
// thread may call anything here.
#pragma once

#include <chrono>
#include <cstdint>

namespace vistrel::timing {

enum class Phase : std::uint8_t {
  Evaluate,     ///< The background walk.
  Materialize,  ///< Building the main scene.
  Upload,       ///< Sending meshes to the GPU.
  Draw,         ///< A redraw without its uploads. Only `frame` adds to it.
};

/// For the rest of the process.
void enable();

void add(Phase phase, std::chrono::nanoseconds duration);

/// Counts a frame whose whole redraw took `duration`. Every 120th logs a summary.
void frame(std::chrono::nanoseconds duration);

}  // namespace vistrel::timing
