// Shaders, as the device holds them: the checked program and the layout of its bindings.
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

inline const VulkanShader& vulkan(const ShaderRef& shader) {
  return static_cast<const VulkanShader&>(*shader);
}

}  // namespace platform::gpu
