// Computing and drawing on the process's one GPU, with shaders written in WGSL.
//
// Every object is held by a counted handle and keeps alive whatever it uses, so a handle may be
// dropped while the GPU still works on it. The device and its objects are safe from any thread,
// except that a command list or a swapchain belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/gpu/commands.h"
#include "platform/gpu/resources.h"

namespace platform::gpu {

struct DeviceInfo {
  std::string name;
  std::string type;     ///< Such as "discrete GPU" or "CPU".
  std::string backend;  ///< "Vulkan".
  std::string driver;

  std::size_t max_buffer_bytes = 0;
  std::uint32_t max_storage_bindings = 0;  ///< In one shader.
  std::uint32_t max_workgroups = 0;        ///< In one dispatch.
  std::uint32_t max_image_side = 0;
};

/// Shows frames in a window, in step with the display.
class Swapchain {
 public:
  virtual ~Swapchain() = default;

  /// Takes effect at the next `acquire`.
  virtual void resize(Size size) = 0;

  /// Waits for the window's next image to draw into, making the swapchain anew first if it is out
  /// of date. When the window has nothing to draw into, as while it is minimised, the failure says
  /// why, and a later call may succeed.
  virtual Result<> acquire() = 0;

  /// Submits `commands` followed by a copy of the colour image `frame` onto the image that
  /// `acquire` gave, and shows it. Without such an image the commands still run, and it fails.
  virtual Result<> present(CommandList& commands, const ImageRef& frame) = 0;
};

class Device {
 public:
  virtual const DeviceInfo& info() const = 0;

  /// Filled with zeros, and usable as storage or as a uniform block. Its size is `bytes` rounded
  /// up to a whole, non-zero number of words. Fails above `max_buffer_bytes` or without memory.
  virtual Result<BufferRef> create_buffer(std::size_t bytes) = 0;

  /// A colour image starts transparent. Fails for a side of 0 or above `max_image_side`.
  virtual Result<ImageRef> create_image(ImageKind kind, Size size) = 0;

  /// Parses and types a WGSL module; module/wgsl/translate.h states the subset. A failure gives
  /// the line and column, or the limit of the device that the module passes.
  virtual Result<ShaderRef> create_shader(std::string_view wgsl) = 0;

  virtual Result<PipelineRef> create_compute_pipeline(const ShaderRef& shader,
                                                      std::string_view entry) = 0;
  virtual Result<PipelineRef> create_render_pipeline(const ShaderRef& shader,
                                                     const RenderState& state) = 0;

  /// `resources[n]` goes to `@binding(n)`; an entry whose number the shader does not declare is
  /// ignored. The result serves every pipeline of `shader`.
  virtual Result<BindingsRef> create_bindings(const ShaderRef& shader,
                                              std::span<const Resource> resources) = 0;

  /// Once the first few have been used and dropped, this allocates nothing on the GPU.
  virtual Result<std::unique_ptr<CommandList>> begin_commands() = 0;

  /// The `VkInstance`, for a window to make its surface on.
  virtual void* instance_handle() const = 0;

  /// Takes over the `VkSurfaceKHR` of a window that outlives the swapchain. Fails when the device
  /// cannot present to it, or not in an 8-bit format without sRGB encoding.
  virtual Result<std::unique_ptr<Swapchain>> create_swapchain(void* surface, Size size) = 0;

 protected:
  ~Device() = default;
};

/// Opens the best device at the first call; it stays open until the process ends. Every call
/// gives the same device, or the same sentence on what is missing.
Result<Device*> open_device();

/// What the loadable module gives to `open_device`.
class Module {
 public:
  virtual Result<Device*> device() = 0;

 protected:
  ~Module() = default;
};

}  // namespace platform::gpu
