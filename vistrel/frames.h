// The sinks that draw a watched view: a PNG file, raw pixels, a frame of an animation, or a page.
// Nothing is printed here: every failure is one sentence for the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/function_ref.h"
#include "base/result.h"
#include "platform/os/draft.h"
#include "vistrel-paint/build/host.h"
#include "vistrel/offscreen.h"

namespace vistrel::frames {

/// What to draw.
struct Request {
  const sorvel::graph::Graph& graph;
  std::optional<sorvel::graph::NodeId> theme;
  sorvel_eval::eval::Evaluator& evaluator;
  sorvel::graph::NodeId node;
  std::string_view name;  ///< The watched name, for messages.
};

/// A file appears whole or not at all, and the directories that it lies in are made.
class Frames {
 public:
  /// The sides are device pixels, and not 0. `scale` is device pixels to the logical pixel.
  static Result<Frames> open(std::uint32_t width, std::uint32_t height, double scale);

  /// Lets the GPU open while the document runs, when the view at `node` may draw on it.
  void foresee(const sorvel::graph::Graph& graph, sorvel::graph::NodeId node);

  Result<platform::png::Picture> rgba(const Request& request);

  Result<> png(const Request& request, const std::string& path);

  /// Hands the bytes of `rgba` to `write`, whose failure is the system's own words.
  Result<> raw(const Request& request, base::FunctionRef<Result<>(std::string_view)> write);

  /// Adds a frame to the animation at `path`, which only `finish` writes.
  Result<> movie(const Request& request, const std::string& path);

  /// Writes the animation at `path`, if it has a frame, and forgets its frames in any case.
  Result<> finish(const std::string& path, double seconds_between_frames);

  /// Answers how many of the figure's elements are meshes, which a page cannot draw.
  Result<std::size_t> page(const Request& request, std::string_view title, const std::string& path);

 private:
  /// The frames of one animation, back to back in a hidden file: a PNG states its number of frames
  /// before the first, and those of a long run would not fit in memory.
  struct Spool {
    platform::os::Draft draft;
    std::uint32_t frames = 0;
  };

  struct FrameScene {
    vistrel_paint::scene::SceneNode scene;
    vistrel_paint::painter::Sheet sheet;
  };

  Frames(vistrel_paint::fonts::Fonts fonts, vistrel_paint::painter::Viewport size, double scale);

  Result<FrameScene> scene(const Request& request) const;
  Result<Spool*> spool_of(const std::string& path);
  Result<> write_animation(Spool& spool, const std::string& path, double frames_per_second) const;

  offscreen::Gpu gpu_ = offscreen::Gpu::headless();
  vistrel_paint::fonts::Fonts fonts_;
  vistrel_paint::painter::Viewport size_;
  double scale_;
  std::map<std::string, Spool> spools_;  ///< By the path of the animation.
};

}  // namespace vistrel::frames
