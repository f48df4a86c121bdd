// The sinks that draw a watched view: pictures, an animation, pages and raw frames.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "sorvel-cli/watch/sinks.h"

namespace sorvel_cli::watch {

/// Whether the sink of `out` draws figures.
bool draws_figures(std::string_view out);

/// The sink that draws the view of `opening.node`, for an `out` that draws figures. An animation
/// takes a cadence in seconds as the time between its frames, and plays one in steps at 10 frames
/// a second.
Result<std::unique_ptr<Sink>> open_figures(const Opening& opening);

/// Whether the sink of `out` takes standard output for itself, so that nothing else may go there.
bool owns_stdout(std::string_view out);

}  // namespace sorvel_cli::watch
