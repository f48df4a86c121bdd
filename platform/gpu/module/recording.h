// What stands behind a command list. It outlives the list until the GPU is done with it, and then
// serves another.
#pragma once

#include "platform/gpu/module/memory.h"

namespace platform::gpu {

struct Recording {
  /// Host memory that the GPU can copy from and to.
  struct Staged {
    VkBuffer buffer;
    std::size_t offset;
    std::span<std::byte> bytes;
  };

  Result<Staged> stage(const Context& context, std::size_t length);

  /// Lets go of all that the last commands used, but for staging memory of a moderate size.
  void release();

  Owned<VkCommandPool> pool;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  Owned<VkFence> fence;
  /// The objects that the commands name.
  std::vector<std::shared_ptr<const void>> kept;
  std::vector<Owned<VkFramebuffer>> framebuffers;

 private:
  /// Only the last has room, from `staged_` on.
  std::vector<std::shared_ptr<VulkanBuffer>> staging_;
  std::size_t staged_ = 0;
};

/// Safe from any thread.
class RecordingPool {
 public:
  explicit RecordingPool(const Context& context) : context_(context) {}

  /// A recording that has been begun.
  Result<std::unique_ptr<Recording>> take();
  void give_back(std::unique_ptr<Recording> recording, bool submitted);

 private:
  std::unique_ptr<Recording> take_idle();
  Result<std::unique_ptr<Recording>> create() const;
  void reclaim();

  const Context& context_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Recording>> running_;
  std::vector<std::unique_ptr<Recording>> idle_;
};

}  // namespace platform::gpu
