// Command lists over Vulkan. A full barrier stands before every command: lists are short and their
// commands mostly depend on one another, so finer tracking would gain nothing.
#pragma once

#include "base/function_ref.h"
#include "platform/gpu/module/overlay.h"
#include "platform/gpu/module/recording.h"

namespace platform::gpu {

class VulkanCommands final : public CommandList {
 public:
  VulkanCommands(Context& context, RecordingPool& pool, Overlay& overlay,
                 std::unique_ptr<Recording> recording)
      : context_(context), pool_(pool), overlay_(overlay), recording_(std::move(recording)) {}
  ~VulkanCommands() override { pool_.give_back(std::move(recording_), submitted_); }

  using CommandList::write;
  void write(const BufferRef& buffer, std::size_t offset, std::size_t length,
             base::FunctionRef<void(std::span<std::byte>)> fill) override;
  void zero(const BufferRef& buffer, std::size_t offset, std::size_t length) override;
  void copy(const BufferRef& from, const BufferRef& to, std::size_t length) override;
  Readback read(const BufferRef& buffer, std::size_t offset, std::size_t length) override;
  void dispatch(const PipelineRef& pipeline, const BindingsRef& bindings, std::uint32_t workgroups,
                std::uint32_t uniform_offset) override;
  void write(const ImageRef& image, std::span<const std::uint32_t> pixels) override;
  Readback read(const ImageRef& image) override;
  void draw(const ImageRef& color, const ImageRef& depth, std::span<const Draw> draws) override;
  void blend(const ImageRef& color, const ImageRef& overlay) override;

  Result<> submit() override { return submit_and_signal(VK_NULL_HANDLE); }
  bool finished() override;
  Result<> wait() override;
  std::span<const std::byte> bytes(Readback readback) const override {
    return readbacks_[readback.index];
  }

  /// Gives a new image its layout, and a colour image its transparent pixels.
  void initialize(const ImageRef& image);

  /// Scales `frame` onto an image of a swapchain and leaves that ready to be presented.
  void blit_for_presenting(const ImageRef& frame, VkImage target, VkExtent2D extent);

  /// `semaphore` may be null.
  Result<> submit_and_signal(VkSemaphore semaphore);

 private:
  /// Runs `command` after a barrier, unless the list is void; its failure makes the list void.
  void record(base::FunctionRef<Result<>()> command);
  void barrier(VkPipelineStageFlags later_stages, VkAccessFlags later_access);
  void change_layout(VkImage image, const VkImageSubresourceRange& range, VkImageLayout from,
                     VkImageLayout to);

  // These check an operand and keep it alive.
  Result<VkBuffer> use(const BufferRef& buffer, std::size_t offset, std::size_t length);
  Result<const VulkanImage*> use(const ImageRef& image, ImageKind kind, Size size);
  Result<> bind(const PipelineRef& pipeline, const BindingsRef& bindings,
                VkPipelineBindPoint bind_point, std::uint32_t uniform_offset);

  Result<> render(VkRenderPass pass, std::span<const VkImageView> attachments, Size size,
                  std::span<const Draw> draws);

  Context& context_;
  RecordingPool& pool_;
  Overlay& overlay_;
  std::unique_ptr<Recording> recording_;
  std::vector<std::span<const std::byte>> readbacks_;
  std::vector<Readback> loop_alarms_;
  Result<> status_;
  bool submitted_ = false;
};

}  // namespace platform::gpu
