// Buffers and images, each with its own memory.
#pragma once

#include "platform/gpu/module/context.h"

namespace platform::gpu {

struct VulkanBuffer final : Buffer {
  enum class Home : std::uint8_t {
    Device,  ///< For shaders.
    Host,    ///< For bytes on their way to or from the device; always mapped.
  };

  /// Its contents are undefined.
  static Result<std::shared_ptr<VulkanBuffer>> create(const Context& context, std::size_t bytes,
                                                      Home home);

  std::size_t bytes() const override { return length; }

  Owned<VkDeviceMemory> memory;
  Owned<VkBuffer> handle;
  std::size_t length = 0;
  std::byte* mapped = nullptr;
};

/// After `VulkanCommands::initialize` it stays in the general layout, which suits every use.
struct VulkanImage final : Image {
  static Result<std::shared_ptr<VulkanImage>> create(const Context& context, ImageKind kind,
                                                     Size size);

  Size size() const override { return extent; }
  VkImageSubresourceRange whole() const;

  Owned<VkDeviceMemory> memory;
  Owned<VkImage> handle;
  Owned<VkImageView> view;
  ImageKind kind = ImageKind::Color;
  Size extent;
};

inline const VulkanBuffer& vulkan(const BufferRef& buffer) {
  return static_cast<const VulkanBuffer&>(*buffer);
}
inline const VulkanImage& vulkan(const ImageRef& image) {
  return static_cast<const VulkanImage&>(*image);
}

}  // namespace platform::gpu
