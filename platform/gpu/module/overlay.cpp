#include "platform/gpu/module/overlay.h"

#include "platform/gpu/module/bindings.h"
#include "platform/gpu/module/pipeline.h"
#include "platform/gpu/module/shader.h"

namespace platform::gpu {

extern const std::string_view overlay_wgsl;

Result<Draw> Overlay::draw_of(const ImageRef& image) {
  const std::lock_guard lock(mutex_);
  if (!pipeline_) {
    const ShaderRef shader = TRY(VulkanShader::create(context_, overlay_wgsl));
    pipeline_ =
        TRY(VulkanPipeline::render(context_, shader, {"cover", "fetch"}, context_.flat_pass));
  }
  const Resource resources[] = {image};
  BindingsRef bindings = TRY(VulkanBindings::create(context_, vulkan(pipeline_).shader, resources));
  return Draw{.pipeline = pipeline_, .bindings = std::move(bindings), .vertices = 3};
}

}  // namespace platform::gpu
