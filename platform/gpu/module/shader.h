// Shaders, and the bindings and pipelines made from them.
#pragma once

#include "platform/gpu/module/context.h"
#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu {

struct VulkanShader final : Shader {
  struct Slot {
    const wgsl::Variable* variable;
    /// The first uniform block is dynamic, so that a dispatch can give its offset.
    VkDescriptorType type;
  };

  static Result<ShaderRef> create(const Context& context, std::string_view source);

  wgsl::Program program;
  /// In the order of their binding numbers.
  std::vector<Slot> slots;
  /// One more binding, the last, of a shader that computes on Mesa's software device: the
  /// `driver_words` of `wgsl::print_glsl`.
  const wgsl::Variable* driver_words = nullptr;
  Owned<VkDescriptorSetLayout> set_layout;
  Owned<VkPipelineLayout> layout;
};

struct VulkanBindings final : Bindings {
  static Result<BindingsRef> create(const Context& context, const ShaderRef& shader,
                                    std::span<const Resource> resources);

  ShaderRef shader;
  std::vector<Resource> resources;
  /// The buffer of the shader's driver words, if it has them.
  BufferRef driver_words;
  /// Neither is made for a shader without bindings.
  Owned<VkDescriptorPool> pool;
  VkDescriptorSet set = VK_NULL_HANDLE;
  bool has_uniform = false;
  /// The greatest offset at which the first uniform block still lies in its buffer.
  std::size_t uniform_room = 0;
};

struct VulkanPipeline final : Pipeline {
  static Result<PipelineRef> compute(const Context& context, const ShaderRef& shader,
                                     std::string_view entry);
  static Result<PipelineRef> render(const Context& context, const ShaderRef& shader,
                                    const RenderState& state, VkRenderPass pass);

  ShaderRef shader;
  VkPipelineBindPoint bind_point;
  Owned<VkPipeline> handle;
};

inline const VulkanShader& vulkan(const ShaderRef& shader) {
  return static_cast<const VulkanShader&>(*shader);
}
inline const VulkanBindings& vulkan(const BindingsRef& bindings) {
  return static_cast<const VulkanBindings&>(*bindings);
}
inline const VulkanPipeline& vulkan(const PipelineRef& pipeline) {
  return static_cast<const VulkanPipeline&>(*pipeline);
}

}  // namespace platform::gpu
