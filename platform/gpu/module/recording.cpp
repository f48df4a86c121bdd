#include "platform/gpu/module/recording.h"

#include <algorithm>

namespace platform::gpu {
namespace {

constexpr std::string_view action = "record GPU commands";

constexpr std::size_t least_staging = 64 << 10;
constexpr std::size_t most_kept_staging = 128 << 20;
constexpr std::size_t most_idle_recordings = 4;

}  // namespace

Result<Recording::Staged> Recording::stage(const Context& context, std::size_t length) {
  const std::size_t capacity = staging_.empty() ? 0 : staging_.back()->length;
  if (staging_.empty() || staged_ + length > capacity) {
    // Blocks grow, so that after a few rounds of the same work the last one holds it all.
    const std::size_t grown = std::min(capacity + length, most_kept_staging);
    staging_.push_back(TRY(VulkanBuffer::create(context, std::max({length, grown, least_staging}),
                                                VulkanBuffer::Home::Host)));
    staged_ = 0;
  }
  const VulkanBuffer& block = *staging_.back();
  const std::size_t offset = std::exchange(staged_, (staged_ + length + 15) / 16 * 16);
  return Staged{block.handle, offset, {block.mapped + offset, length}};
}

void Recording::release() {
  kept.clear();
  framebuffers.clear();
  const bool keep_last = !staging_.empty() && staging_.back()->length <= most_kept_staging;
  staging_.erase(staging_.begin(), staging_.end() - keep_last);
  staged_ = 0;
}

Result<std::unique_ptr<Recording>> RecordingPool::take() {
  std::unique_ptr<Recording> recording = take_idle();
  if (!recording) recording = TRY(create());
  const VkFence fence = recording->fence;
  TRY(check(vkResetFences(context_.device, 1, &fence), action));
  TRY(check(vkResetCommandPool(context_.device, recording->pool, 0), action));
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  TRY(check(vkBeginCommandBuffer(recording->commands, &begin), action));
  return recording;
}

void RecordingPool::give_back(std::unique_ptr<Recording> recording, bool submitted) {
  if (!submitted) recording->release();
  const std::lock_guard lock(mutex_);
  (submitted ? running_ : idle_).push_back(std::move(recording));
  reclaim();
}

std::unique_ptr<Recording> RecordingPool::take_idle() {
  const std::lock_guard lock(mutex_);
  reclaim();
  if (idle_.empty()) return nullptr;
  std::unique_ptr<Recording> recording = std::move(idle_.back());
  idle_.pop_back();
  return recording;
}

Result<std::unique_ptr<Recording>> RecordingPool::create() const {
  auto recording = std::make_unique<Recording>();
  recording->pool = TRY(context_.create(vkCreateCommandPool, vkDestroyCommandPool,
                                        {.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                         .queueFamilyIndex = context_.queue_family},
                                        action));
  recording->fence = TRY(context_.create(vkCreateFence, vkDestroyFence,
                                         {.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}, action));
  const VkCommandBufferAllocateInfo allocation{
      .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
      .commandPool = recording->pool,
      .commandBufferCount = 1};
  TRY(check(vkAllocateCommandBuffers(context_.device, &allocation, &recording->commands), action));
  return recording;
}

void RecordingPool::reclaim() {
  for (std::unique_ptr<Recording>& recording : running_) {
    if (vkGetFenceStatus(context_.device, recording->fence) == VK_NOT_READY) continue;
    recording->release();
    idle_.push_back(std::move(recording));
  }
  std::erase(running_, nullptr);
  if (idle_.size() > most_idle_recordings) {
    idle_.erase(idle_.begin(), idle_.end() - most_idle_recordings);
  }
}

}  // namespace platform::gpu
