// Compute and render pipelines made from a shader.
#pragma once

#include "platform/gpu/module/shader.h"

namespace platform::gpu {

struct VulkanPipeline final : Pipeline {
  static Result<PipelineRef> compute(const Context& context, const ShaderRef& shader,
                                     std::string_view entry);
  static Result<PipelineRef> render(const Context& context, const ShaderRef& shader,
                                    const RenderState& state, VkRenderPass pass);

  ShaderRef shader;
  VkPipelineBindPoint bind_point;
  Owned<VkPipeline> handle;
};

inline const VulkanPipeline& vulkan(const PipelineRef& pipeline) {
  return static_cast<const VulkanPipeline&>(*pipeline);
}

}  // namespace platform::gpu
