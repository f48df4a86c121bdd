#include "platform/gpu/device.h"

#include <algorithm>

#include "platform/gpu/module/bindings.h"
#include "platform/gpu/module/commands.h"
#include "platform/gpu/module/pipeline.h"
#include "platform/gpu/module/shader.h"
#include "platform/gpu/module/swapchain.h"
#include "platform/os/module.h"

namespace platform::gpu {
namespace {

class VulkanDevice final : public Device {
 public:
  Result<> open() { return context_.open(); }

  const DeviceInfo& info() const override { return context_.info; }

  Result<BufferRef> create_buffer(std::size_t bytes) override {
    if (bytes > info().max_buffer_bytes) {
      return base::fail("a buffer of {} bytes is more than the {} that `{}` allows", bytes,
                        info().max_buffer_bytes, info().name);
    }
    const std::size_t length = std::max<std::size_t>((bytes + 3) / 4 * 4, 4);
    BufferRef buffer = TRY(VulkanBuffer::create(context_, length, VulkanBuffer::Home::Device));
    const std::unique_ptr<VulkanCommands> commands = TRY(begin());
    commands->zero(buffer, 0, length);
    TRY(commands->submit());
    return buffer;
  }

  Result<ImageRef> create_image(ImageKind kind, Size size) override {
    if (std::min(size.width, size.height) == 0 ||
        std::max(size.width, size.height) > info().max_image_side) {
      return base::fail("an image on `{}` must be from 1 to {} pixels on a side; this one is {}×{}",
                        info().name, info().max_image_side, size.width, size.height);
    }
    ImageRef image = TRY(VulkanImage::create(context_, kind, size));
    const std::unique_ptr<VulkanCommands> commands = TRY(begin());
    commands->initialize(image);
    TRY(commands->submit());
    return image;
  }

  Result<ShaderRef> create_shader(std::string_view wgsl) override {
    return VulkanShader::create(context_, wgsl);
  }

  Result<PipelineRef> create_compute_pipeline(const ShaderRef& shader,
                                              std::string_view entry) override {
    return VulkanPipeline::compute(context_, shader, entry);
  }

  Result<PipelineRef> create_render_pipeline(const ShaderRef& shader,
                                             const RenderState& state) override {
    return VulkanPipeline::render(context_, shader, state, context_.depth_pass);
  }

  Result<BindingsRef> create_bindings(const ShaderRef& shader,
                                      std::span<const Resource> resources) override {
    return VulkanBindings::create(context_, shader, resources);
  }

  Result<std::unique_ptr<CommandList>> begin_commands() override { return TRY(begin()); }

  void* instance_handle() const override { return context_.instance; }

  Result<std::unique_ptr<Swapchain>> create_swapchain(void* surface, Size size) override {
    return make_swapchain(context_, static_cast<VkSurfaceKHR>(surface), size);
  }

 private:
  Result<std::unique_ptr<VulkanCommands>> begin() {
    return std::make_unique<VulkanCommands>(context_, recordings_, overlay_,
                                            TRY(recordings_.take()));
  }

  Context context_;
  RecordingPool recordings_{context_};
  Overlay overlay_{context_};
};

class GpuModule final : public Module {
 public:
  Result<Device*> device() override {
    TRY(opened_);
    return &device_;
  }

 private:
  VulkanDevice device_;
  const Result<> opened_ = device_.open();
};

}  // namespace
}  // namespace platform::gpu

PLATFORM_MODULE(platform::gpu::Module, platform::gpu::GpuModule)
