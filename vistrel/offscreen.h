// Putting a frame together, for the window and for files alike: the figure's pixels, the meshes
// over them, and the chrome over those.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "base/result.h"
#include "platform/gpu/device.h"
#include "platform/os/thread.h"
#include "platform/png/encoder.h"
#include "platform/vector/renderer.h"
#include "vistrel-paint/painter.h"

namespace vistrel::mesh3d {
class MeshPass;
}

namespace vistrel::offscreen {

/// Whether a frame with these jobs has anything for the mesh pass.
bool has_meshes(const vistrel_paint::mesh::Jobs& jobs);

/// The images and the mesh pass of one sequence of frames. Each is made when a frame first needs
/// it, and kept while it fits. One thread uses it at a time.
class Gpu {
 public:
  /// For files. The device is opened, and named in the log, by the first frame that has meshes. A
  /// mesh that the device cannot hold fails its frame.
  static Gpu headless();

  /// For a window. A mesh that the device cannot hold is logged once and left out.
  static Gpu on(platform::gpu::Device& device);

  /// Starts opening the device on a thread of its own, for a frame to come that will likely need
  /// it. The first frame that has meshes names the device in the log, or fails, all the same.
  void open_early();

  Gpu(Gpu&&) noexcept;
  Gpu& operator=(Gpu&&) noexcept;
  ~Gpu();

  /// Records a frame of the size of `figure`, and answers the image that will hold it. `chrome` has
  /// that size too, and is transparent where the rest shows through. The next frame builds on what
  /// this one uploads, so after a success `commands` must be submitted.
  Result<platform::gpu::ImageRef> compose(platform::gpu::CommandList& commands,
                                          const platform::vector::Pixels& figure,
                                          const vistrel_paint::mesh::Jobs& jobs,
                                          const platform::vector::Pixels* chrome = nullptr);

  /// Paints `scene` and waits for its pixels, which are all opaque. Without meshes it needs no GPU.
  Result<platform::png::Picture> render_tree(vistrel_paint::fonts::Fonts& fonts,
                                             const vistrel_paint::scene::SceneNode& scene,
                                             const vistrel_paint::painter::Sheet& sheet);

 private:
  explicit Gpu(platform::gpu::Device* device);

  Result<platform::gpu::Device*> device();
  Result<> fit(platform::gpu::ImageRef& image, platform::gpu::ImageKind kind,
               platform::gpu::Size size);
  Result<> draw_meshes(platform::gpu::CommandList& commands, const vistrel_paint::mesh::Jobs& jobs);
  Result<> overdraw(platform::vector::Pixels& figure, const vistrel_paint::mesh::Jobs& jobs);

  platform::gpu::Device* device_;  ///< Null until a headless frame has meshes.
  std::unique_ptr<platform::os::Thread> opening_;
  bool is_headless_;
  std::unique_ptr<mesh3d::MeshPass> mesh_;
  platform::gpu::ImageRef frame_, depth_, chrome_;
  std::set<std::string> refusals_;  ///< Those of the last frame, which are in the log already.
};

}  // namespace vistrel::offscreen
