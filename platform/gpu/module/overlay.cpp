#include "platform/gpu/module/overlay.h"

#include "platform/gpu/module/shader.h"

namespace platform::gpu {
namespace {

constexpr std::string_view source = R"(
@group(0) @binding(0) var overlay: texture_2d<f32>;

// One triangle that covers the target.
@vertex fn cover(@builtin(vertex_index) corner: u32) -> @builtin(position) vec4f {
    return vec4f(vec2f(vec2u(corner & 1, corner >> 1)) * 4 - 1, 0, 1);
}

@fragment fn fetch(@builtin(position) at: vec4f) -> @location(0) vec4f {
    return textureLoad(overlay, vec2i(at.xy), 0);
}
)";

}  // namespace

Result<Draw> Overlay::draw_of(const ImageRef& image) {
  const std::lock_guard lock(mutex_);
  if (!pipeline_) {
    const ShaderRef shader = TRY(VulkanShader::create(context_, source));
    pipeline_ =
        TRY(VulkanPipeline::render(context_, shader, {"cover", "fetch"}, context_.flat_pass));
  }
  const Resource resources[] = {image};
  BindingsRef bindings = TRY(VulkanBindings::create(context_, vulkan(pipeline_).shader, resources));
  return Draw{.pipeline = pipeline_, .bindings = std::move(bindings), .vertices = 3};
}

}  // namespace platform::gpu
