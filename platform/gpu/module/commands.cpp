#include "platform/gpu/module/commands.h"

#include <algorithm>

#include "platform/gpu/module/bindings.h"
#include "platform/gpu/module/pipeline.h"
#include "platform/gpu/module/shader.h"

namespace platform::gpu {
namespace {

constexpr VkImageSubresourceLayers color_layer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
constexpr VkAccessFlags any_access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

std::size_t pixel_count(Size size) { return std::size_t{size.width} * size.height; }

VkBufferImageCopy whole_image_at(std::size_t offset, Size size) {
  return {.bufferOffset = offset,
          .imageSubresource = color_layer,
          .imageExtent = {size.width, size.height, 1}};
}

VkOffset3D far_corner(std::uint32_t width, std::uint32_t height) {
  return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
}

VkRect2D cut_to(const Scissor& scissor, Size size) {
  const std::uint32_t x = std::min(scissor.x, size.width);
  const std::uint32_t y = std::min(scissor.y, size.height);
  return {{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)},
          {std::min(scissor.width, size.width - x), std::min(scissor.height, size.height - y)}};
}

}  // namespace

void VulkanCommands::write(const BufferRef& buffer, std::size_t offset, std::size_t length,
                           base::FunctionRef<void(std::span<std::byte>)> fill) {
  if (length == 0) return;
  record([&]() -> Result<> {
    const VkBuffer target = TRY(use(buffer, offset, length));
    const Recording::Staged staged = TRY(recording_->stage(context_, length));
    fill(staged.bytes);
    const VkBufferCopy region{staged.offset, offset, length};
    vkCmdCopyBuffer(recording_->commands, staged.buffer, target, 1, &region);
    return {};
  });
}

void VulkanCommands::zero(const BufferRef& buffer, std::size_t offset, std::size_t length) {
  if (length == 0) return;
  record([&]() -> Result<> {
    vkCmdFillBuffer(recording_->commands, TRY(use(buffer, offset, length)), offset, length, 0);
    return {};
  });
}

void VulkanCommands::copy(const BufferRef& from, const BufferRef& to, std::size_t length) {
  if (length == 0) return;
  record([&]() -> Result<> {
    const VkBufferCopy region{0, 0, length};
    vkCmdCopyBuffer(recording_->commands, TRY(use(from, 0, length)), TRY(use(to, 0, length)), 1,
                    &region);
    return {};
  });
}

Readback VulkanCommands::read(const BufferRef& buffer, std::size_t offset, std::size_t length) {
  readbacks_.emplace_back();
  record([&]() -> Result<> {
    if (length == 0) return {};
    const VkBuffer source = TRY(use(buffer, offset, length));
    const Recording::Staged staged = TRY(recording_->stage(context_, length));
    const VkBufferCopy region{offset, staged.offset, length};
    vkCmdCopyBuffer(recording_->commands, source, staged.buffer, 1, &region);
    readbacks_.back() = staged.bytes;
    return {};
  });
  return Readback(readbacks_.size() - 1);
}

void VulkanCommands::dispatch(const PipelineRef& pipeline, const BindingsRef& bindings,
                              std::uint32_t workgroups, std::uint32_t uniform_offset) {
  if (workgroups == 0) return;
  const BufferRef& driver_words = vulkan(bindings).driver_words;
  if (driver_words) zero(driver_words, 0, 8);
  record([&]() -> Result<> {
    if (workgroups > context_.info.max_workgroups) {
      return base::fail("a dispatch has {} workgroups, and `{}` allows {}", workgroups,
                        context_.info.name, context_.info.max_workgroups);
    }
    TRY(bind(pipeline, bindings, VK_PIPELINE_BIND_POINT_COMPUTE, uniform_offset));
    vkCmdDispatch(recording_->commands, workgroups, 1, 1);
    return {};
  });
  if (driver_words) loop_alarms_.push_back(read(driver_words, 0, 4));
}

void VulkanCommands::write(const ImageRef& image, std::span<const std::uint32_t> pixels) {
  record([&]() -> Result<> {
    const Size size = image->size();
    if (pixels.size() != pixel_count(size)) {
      return base::fail("{} pixels do not fill an image of {}×{}", pixels.size(), size.width,
                        size.height);
    }
    const VkImage target = TRY(use(image, ImageKind::Color, size))->handle;
    const std::span<const std::byte> bytes = std::as_bytes(pixels);
    const Recording::Staged staged = TRY(recording_->stage(context_, bytes.size()));
    std::copy(bytes.begin(), bytes.end(), staged.bytes.begin());
    const VkBufferImageCopy region = whole_image_at(staged.offset, size);
    vkCmdCopyBufferToImage(recording_->commands, staged.buffer, target, VK_IMAGE_LAYOUT_GENERAL, 1,
                           &region);
    return {};
  });
}

Readback VulkanCommands::read(const ImageRef& image) {
  readbacks_.emplace_back();
  record([&]() -> Result<> {
    const Size size = image->size();
    const VkImage source = TRY(use(image, ImageKind::Color, size))->handle;
    const Recording::Staged staged = TRY(recording_->stage(context_, 4 * pixel_count(size)));
    const VkBufferImageCopy region = whole_image_at(staged.offset, size);
    vkCmdCopyImageToBuffer(recording_->commands, source, VK_IMAGE_LAYOUT_GENERAL, staged.buffer, 1,
                           &region);
    readbacks_.back() = staged.bytes;
    return {};
  });
  return Readback(readbacks_.size() - 1);
}

void VulkanCommands::draw(const ImageRef& color, const ImageRef& depth,
                          std::span<const Draw> draws) {
  record([&]() -> Result<> {
    const Size size = color->size();
    const VkImageView attachments[] = {TRY(use(color, ImageKind::Color, size))->view,
                                       TRY(use(depth, ImageKind::Depth, size))->view};
    return render(context_.depth_pass, attachments, size, draws);
  });
}

void VulkanCommands::blend(const ImageRef& color, const ImageRef& overlay) {
  record([&]() -> Result<> {
    const Size size = overlay->size();
    const VkImageView attachment = TRY(use(color, ImageKind::Color, size))->view;
    const Draw cover = TRY(overlay_.draw_of(overlay));
    return render(context_.flat_pass, {&attachment, 1}, size, {&cover, 1});
  });
}

void VulkanCommands::initialize(const ImageRef& image) {
  const VulkanImage& fresh = vulkan(image);
  const VkImageSubresourceRange range = fresh.whole();
  recording_->kept.push_back(image);
  change_layout(fresh.handle, range, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  if (fresh.kind != ImageKind::Color) return;
  const VkClearColorValue transparent{};
  vkCmdClearColorImage(recording_->commands, fresh.handle, VK_IMAGE_LAYOUT_GENERAL, &transparent, 1,
                       &range);
}

void VulkanCommands::blit_for_presenting(const ImageRef& frame, VkImage target, VkExtent2D extent) {
  record([&]() -> Result<> {
    const Size size = frame->size();
    const VulkanImage& source = *TRY(use(frame, ImageKind::Color, size));
    const VkImageBlit region{.srcSubresource = color_layer,
                             .srcOffsets = {{}, far_corner(size.width, size.height)},
                             .dstSubresource = color_layer,
                             .dstOffsets = {{}, far_corner(extent.width, extent.height)}};
    constexpr VkImageLayout receiving = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    change_layout(target, source.whole(), VK_IMAGE_LAYOUT_UNDEFINED, receiving);
    vkCmdBlitImage(recording_->commands, source.handle, VK_IMAGE_LAYOUT_GENERAL, target, receiving,
                   1, &region, VK_FILTER_NEAREST);
    change_layout(target, source.whole(), receiving, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    return {};
  });
}

Result<> VulkanCommands::submit_and_signal(VkSemaphore semaphore) {
  record([&]() -> Result<> {
    constexpr std::string_view action = "submit work to the GPU";
    barrier(VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    TRY(check(vkEndCommandBuffer(recording_->commands), action));
    const VkSubmitInfo work{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                            .commandBufferCount = 1,
                            .pCommandBuffers = &recording_->commands,
                            .signalSemaphoreCount = semaphore ? 1u : 0u,
                            .pSignalSemaphores = &semaphore};
    TRY(check(context_.submit(work, recording_->fence), action));
    submitted_ = true;
    return {};
  });
  return status_;
}

bool VulkanCommands::finished() {
  if (!submitted_) return !status_;
  return vkGetFenceStatus(context_.device, recording_->fence) != VK_NOT_READY;
}

Result<> VulkanCommands::wait() {
  if (!submitted_) TRY(submit());
  const VkFence fence = recording_->fence;
  TRY(check(vkWaitForFences(context_.device, 1, &fence, VK_TRUE, UINT64_MAX),
            "finish work on the GPU"));
  for (const Readback alarm : loop_alarms_) {
    if (words<std::uint32_t>(alarm)[0] == 0) continue;
    return base::fail(
        "the software device `{}` ends a shader's loops after 65535 rounds in one invocation, and "
        "this shader needs more",
        context_.info.name);
  }
  return {};
}

void VulkanCommands::record(base::FunctionRef<Result<>()> command) {
  if (submitted_) base::unreachable("a command list is not added to once it is submitted");
  if (!status_) return;
  barrier(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, any_access);
  status_ = command();
}

void VulkanCommands::barrier(VkPipelineStageFlags later_stages, VkAccessFlags later_access) {
  const VkMemoryBarrier memory{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                               .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                               .dstAccessMask = later_access};
  vkCmdPipelineBarrier(recording_->commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, later_stages, 0, 1,
                       &memory, 0, nullptr, 0, nullptr);
}

void VulkanCommands::change_layout(VkImage image, const VkImageSubresourceRange& range,
                                   VkImageLayout from, VkImageLayout to) {
  const VkImageMemoryBarrier change{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                    .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                                    .dstAccessMask = any_access,
                                    .oldLayout = from,
                                    .newLayout = to,
                                    .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                    .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                    .image = image,
                                    .subresourceRange = range};
  vkCmdPipelineBarrier(recording_->commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &change);
}

Result<VkBuffer> VulkanCommands::use(const BufferRef& buffer, std::size_t offset,
                                     std::size_t length) {
  const std::size_t size = buffer->bytes();
  if (offset > size || length > size - offset || (offset | length) % 4 != 0) {
    return base::fail("the {} bytes from {} are not whole words of a buffer of {} bytes", length,
                      offset, size);
  }
  recording_->kept.push_back(buffer);
  return vulkan(buffer).handle;
}

Result<const VulkanImage*> VulkanCommands::use(const ImageRef& image, ImageKind kind, Size size) {
  if (vulkan(image).kind != kind || image->size() != size) {
    return base::fail("this command needs a {} image of {}×{}",
                      kind == ImageKind::Color ? "colour" : "depth", size.width, size.height);
  }
  recording_->kept.push_back(image);
  return &vulkan(image);
}

Result<> VulkanCommands::bind(const PipelineRef& pipeline, const BindingsRef& bindings,
                              VkPipelineBindPoint bind_point, std::uint32_t uniform_offset) {
  const VulkanPipeline& program = vulkan(pipeline);
  const VulkanBindings& resources = vulkan(bindings);
  if (program.bind_point != bind_point || program.shader != resources.shader) {
    return base::fail("this pipeline was not made for this command and these bindings");
  }
  if (uniform_offset > resources.uniform_room || uniform_offset % uniform_alignment != 0) {
    return base::fail("there is no uniform block at the offset {}", uniform_offset);
  }
  recording_->kept.insert(recording_->kept.end(), {pipeline, bindings});
  vkCmdBindPipeline(recording_->commands, bind_point, program.handle);
  if (resources.set) {
    vkCmdBindDescriptorSets(recording_->commands, bind_point, vulkan(program.shader).layout, 0, 1,
                            &resources.set, resources.has_uniform ? 1 : 0, &uniform_offset);
  }
  return {};
}

Result<> VulkanCommands::render(VkRenderPass pass, std::span<const VkImageView> attachments,
                                Size size, std::span<const Draw> draws) {
  const VkCommandBuffer commands = recording_->commands;
  const auto attachment_count = static_cast<std::uint32_t>(attachments.size());
  recording_->framebuffers.push_back(
      TRY(context_.create(vkCreateFramebuffer, vkDestroyFramebuffer,
                          {.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                           .renderPass = pass,
                           .attachmentCount = attachment_count,
                           .pAttachments = attachments.data(),
                           .width = size.width,
                           .height = size.height,
                           .layers = 1},
                          "draw on the GPU")));
  const VkClearValue clears[] = {{}, {.depthStencil = {.depth = 1}}};
  const VkRenderPassBeginInfo begin{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                    .renderPass = pass,
                                    .framebuffer = recording_->framebuffers.back(),
                                    .renderArea = {{}, {size.width, size.height}},
                                    .clearValueCount = attachment_count,
                                    .pClearValues = clears};
  vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);

  // Vulkan's y points down, and a negative height turns it up.
  const auto height = static_cast<float>(size.height);
  const VkViewport viewport{0, height, static_cast<float>(size.width), -height, 0, 1};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  for (const Draw& draw : draws) {
    TRY(bind(draw.pipeline, draw.bindings, VK_PIPELINE_BIND_POINT_GRAPHICS, 0));
    const VkRect2D scissor = cut_to(draw.scissor, size);
    if (scissor.extent.width == 0 || scissor.extent.height == 0) continue;
    vkCmdSetScissor(commands, 0, 1, &scissor);
    if (draw.indexes) {
      const VkBuffer indexes = TRY(use(draw.indexes, 0, std::size_t{draw.vertices} * 4));
      vkCmdBindIndexBuffer(commands, indexes, 0, VK_INDEX_TYPE_UINT32);
      vkCmdDrawIndexed(commands, draw.vertices, draw.instances, 0, 0, 0);
    } else {
      vkCmdDraw(commands, draw.vertices, draw.instances, 0, 0);
    }
  }
  vkCmdEndRenderPass(commands);
  return {};
}

}  // namespace platform::gpu
