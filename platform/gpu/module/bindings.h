// A shader's resources, bound for its dispatches and draws.
#pragma once

#include "platform/gpu/module/shader.h"

namespace platform::gpu {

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

inline const VulkanBindings& vulkan(const BindingsRef& bindings) {
  return static_cast<const VulkanBindings&>(*bindings);
}

}  // namespace platform::gpu
