#include "platform/gpu/module/bindings.h"

#include "platform/gpu/module/memory.h"

namespace platform::gpu {
namespace {

using Slot = VulkanShader::Slot;

Result<> check_resource(const wgsl::Variable& variable, std::span<const Resource> resources) {
  const Resource* given =
      variable.binding < resources.size() ? &resources[variable.binding] : nullptr;
  if (variable.space == wgsl::Space::Handle) {
    const ImageRef* image = std::get_if<ImageRef>(given);
    if (image && *image && vulkan(*image).kind == ImageKind::Color) return {};
    return base::fail("binding {} (`{}`) needs a colour image", variable.binding, variable.name);
  }
  const BufferRef* buffer = std::get_if<BufferRef>(given);
  const std::size_t least = wgsl::size_of(variable.type);
  if (buffer && *buffer && (*buffer)->bytes() >= least) return {};
  return base::fail("binding {} (`{}`) needs a buffer of at least {} bytes", variable.binding,
                    variable.name, least);
}

void write_descriptor(const Context& context, VulkanBindings& bindings, const Slot& slot) {
  const Resource& resource = bindings.resources[slot.variable->binding];
  VkDescriptorImageInfo image{.imageLayout = VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorBufferInfo buffer{.range = VK_WHOLE_SIZE};
  if (slot.variable->space == wgsl::Space::Handle) {
    image.imageView = vulkan(std::get<ImageRef>(resource)).view;
  } else {
    buffer.buffer = vulkan(std::get<BufferRef>(resource)).handle;
  }
  if (slot.variable->space == wgsl::Space::Uniform)
    buffer.range = wgsl::size_of(slot.variable->type);
  if (slot.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
    bindings.has_uniform = true;
    bindings.uniform_room = std::get<BufferRef>(resource)->bytes() - buffer.range;
  }
  const VkWriteDescriptorSet write{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                   .dstSet = bindings.set,
                                   .dstBinding = slot.variable->binding,
                                   .descriptorCount = 1,
                                   .descriptorType = slot.type,
                                   .pImageInfo = &image,
                                   .pBufferInfo = &buffer};
  vkUpdateDescriptorSets(context.device, 1, &write, 0, nullptr);
}

}  // namespace

Result<BindingsRef> VulkanBindings::create(const Context& context, const ShaderRef& shader,
                                           std::span<const Resource> resources) {
  constexpr std::string_view action = "bind a shader's resources";
  auto bindings = std::make_shared<VulkanBindings>();
  bindings->shader = shader;
  bindings->resources.assign(resources.begin(), resources.end());
  if (const wgsl::Variable* words = vulkan(shader).driver_words) {
    bindings->driver_words = TRY(VulkanBuffer::create(context, 8, VulkanBuffer::Home::Device));
    bindings->resources.resize(words->binding);
    bindings->resources.push_back(bindings->driver_words);
  }

  const std::vector<Slot>& slots = vulkan(shader).slots;
  std::vector<VkDescriptorPoolSize> sizes;
  for (const Slot& slot : slots) {
    TRY(check_resource(*slot.variable, bindings->resources));
    sizes.push_back({slot.type, 1});
  }
  if (slots.empty()) return bindings;

  bindings->pool = TRY(context.create(vkCreateDescriptorPool, vkDestroyDescriptorPool,
                                      {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                       .maxSets = 1,
                                       .poolSizeCount = static_cast<std::uint32_t>(sizes.size()),
                                       .pPoolSizes = sizes.data()},
                                      action));
  const VkDescriptorSetLayout set_layout = vulkan(shader).set_layout;
  const VkDescriptorSetAllocateInfo allocation{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
      .descriptorPool = bindings->pool,
      .descriptorSetCount = 1,
      .pSetLayouts = &set_layout};
  TRY(check(vkAllocateDescriptorSets(context.device, &allocation, &bindings->set), action));
  for (const Slot& slot : slots) write_descriptor(context, *bindings, slot);
  return bindings;
}

}  // namespace platform::gpu
