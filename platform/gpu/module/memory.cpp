#include "platform/gpu/module/memory.h"

namespace platform::gpu {

Result<std::shared_ptr<VulkanBuffer>> VulkanBuffer::create(const Context& context,
                                                           std::size_t bytes, Home home) {
  constexpr std::string_view action = "make a GPU buffer";
  const bool on_host = home == Home::Host;
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (!on_host) {
    usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
             VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  }

  auto buffer = std::make_shared<VulkanBuffer>();
  buffer->length = bytes;
  buffer->handle = TRY(context.create(
      vkCreateBuffer, vkDestroyBuffer,
      {.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, .size = bytes, .usage = usage}, action));

  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(context.device, buffer->handle, &needs);
  constexpr VkMemoryPropertyFlags mappable =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  buffer->memory =
      TRY(on_host ? context.allocate(needs, mappable, VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                  : context.allocate(needs, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
  TRY(check(vkBindBufferMemory(context.device, buffer->handle, buffer->memory, 0), action));
  if (on_host) {
    void* mapped = nullptr;
    TRY(check(vkMapMemory(context.device, buffer->memory, 0, VK_WHOLE_SIZE, 0, &mapped), action));
    buffer->mapped = static_cast<std::byte*>(mapped);
  }
  return buffer;
}

Result<std::shared_ptr<VulkanImage>> VulkanImage::create(const Context& context, ImageKind kind,
                                                         Size size) {
  constexpr std::string_view action = "make a GPU image";
  constexpr VkImageUsageFlags color_usage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  constexpr VkImageUsageFlags depth_usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  const VkFormat format = kind == ImageKind::Color ? color_format : depth_format;

  auto image = std::make_shared<VulkanImage>();
  image->kind = kind;
  image->extent = size;
  image->handle =
      TRY(context.create(vkCreateImage, vkDestroyImage,
                         {.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                          .imageType = VK_IMAGE_TYPE_2D,
                          .format = format,
                          .extent = {size.width, size.height, 1},
                          .mipLevels = 1,
                          .arrayLayers = 1,
                          .samples = VK_SAMPLE_COUNT_1_BIT,
                          .usage = kind == ImageKind::Color ? color_usage : depth_usage},
                         action));

  VkMemoryRequirements needs;
  vkGetImageMemoryRequirements(context.device, image->handle, &needs);
  image->memory = TRY(context.allocate(needs, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
  TRY(check(vkBindImageMemory(context.device, image->handle, image->memory, 0), action));
  image->view = TRY(context.create(vkCreateImageView, vkDestroyImageView,
                                   {.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                    .image = image->handle,
                                    .viewType = VK_IMAGE_VIEW_TYPE_2D,
                                    .format = format,
                                    .subresourceRange = image->whole()},
                                   action));
  return image;
}

VkImageSubresourceRange VulkanImage::whole() const {
  return {kind == ImageKind::Color ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0,
          1};
}

}  // namespace platform::gpu
