#include "platform/gpu/module/swapchain.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.h"
#include "platform/gpu/module/commands.h"

namespace platform::gpu {
namespace {

constexpr std::string_view action = "show a frame";
constexpr std::uint64_t acquire_timeout_nanoseconds = 1'000'000'000;

class VulkanSwapchain final : public Swapchain {
 public:
  VulkanSwapchain(Context& context, VkSurfaceKHR surface, Size size)
      : context_(context), surface_(surface), wanted_(size) {}

  ~VulkanSwapchain() override {
    context_.wait_until_idle();
    swapchain_ = {};
    vkDestroySurfaceKHR(context_.instance, surface_, nullptr);
  }

  Result<> open() {
    VkBool32 supported = VK_FALSE;
    if (context_.has_swapchains) {
      vkGetPhysicalDeviceSurfaceSupportKHR(context_.adapter, context_.queue_family, surface_,
                                           &supported);
    }
    if (!supported) {
      return base::fail("the device `{}` does not present to this window", context_.info.name);
    }
    format_ = TRY(choose_format());
    acquired_ = TRY(context_.create(vkCreateFence, vkDestroyFence,
                                    {.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}, action));
    return {};
  }

  void resize(Size size) override {
    stale_ |= size != wanted_;
    wanted_ = size;
  }

  Result<> acquire() override {
    // An image that is acquired and never presented comes back only with a new swapchain.
    stale_ |= held_.has_value();
    held_.reset();
    const VkFence fence = acquired_;
    std::uint32_t index = 0;
    VkResult result = VK_ERROR_OUT_OF_DATE_KHR;
    for (int attempt = 0; attempt < 2 && result == VK_ERROR_OUT_OF_DATE_KHR; ++attempt) {
      if (stale_) TRY(rebuild());
      result = vkAcquireNextImageKHR(context_.device, swapchain_, acquire_timeout_nanoseconds,
                                     VK_NULL_HANDLE, fence, &index);
      stale_ = result < 0;
    }
    if (result == VK_TIMEOUT || result == VK_NOT_READY) {
      return base::fail("could not {}: the window gave no image in time", action);
    }
    TRY(check(result, action));
    TRY(check(vkWaitForFences(context_.device, 1, &fence, VK_TRUE, UINT64_MAX), action));
    TRY(check(vkResetFences(context_.device, 1, &fence), action));
    held_ = index;
    return {};
  }

  Result<> present(CommandList& list, const ImageRef& frame) override {
    auto& commands = static_cast<VulkanCommands&>(list);
    const std::optional<std::uint32_t> index = std::exchange(held_, std::nullopt);
    if (!index) {
      TRY(commands.submit());
      return base::fail("could not {}: no image of the window was acquired for it", action);
    }
    const VkSemaphore drawn = drawn_[*index];
    commands.blit_for_presenting(frame, images_[*index], extent_);
    TRY(commands.submit_and_signal(drawn));
    const VkSwapchainKHR swapchain = swapchain_;
    const VkResult result = context_.present({.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                                              .waitSemaphoreCount = 1,
                                              .pWaitSemaphores = &drawn,
                                              .swapchainCount = 1,
                                              .pSwapchains = &swapchain,
                                              .pImageIndices = &*index});
    stale_ |= result != VK_SUCCESS;
    return check(result, action);
  }

 private:
  Result<VkSurfaceFormatKHR> choose_format() const {
    const auto formats = enumerate<VkSurfaceFormatKHR>(vkGetPhysicalDeviceSurfaceFormatsKHR,
                                                       context_.adapter, surface_);
    for (const VkSurfaceFormatKHR& each : formats) {
      if (each.format == VK_FORMAT_B8G8R8A8_UNORM || each.format == VK_FORMAT_R8G8B8A8_UNORM)
        return each;
    }
    const auto number = [](VkSurfaceFormatKHR each) { return std::to_string(each.format); };
    return base::fail("the surface presents none of the frame formats ({})",
                      base::join(formats, ", ", number));
  }

  Result<> rebuild() {
    VkSurfaceCapabilitiesKHR able;
    TRY(check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context_.adapter, surface_, &able),
              action));
    extent_ = able.currentExtent;
    if (extent_.width == UINT32_MAX) {
      // On Wayland the window takes the size of its swapchain.
      extent_ = {
          std::clamp(wanted_.width, able.minImageExtent.width, able.maxImageExtent.width),
          std::clamp(wanted_.height, able.minImageExtent.height, able.maxImageExtent.height)};
    }
    if (extent_.width == 0 || extent_.height == 0) {
      return base::fail("could not {}: the window has no area", action);
    }
    if (!(able.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
      return base::fail("could not {}: the window's images cannot be copied to", action);
    }

    context_.wait_until_idle();
    const Owned<VkSwapchainKHR> old = std::move(swapchain_);
    // The lowest bit is the opaque mode, where that is offered.
    const auto alpha = static_cast<VkCompositeAlphaFlagBitsKHR>(able.supportedCompositeAlpha &
                                                                -able.supportedCompositeAlpha);
    swapchain_ = TRY(context_.create(vkCreateSwapchainKHR, vkDestroySwapchainKHR,
                                     {.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
                                      .surface = surface_,
                                      .minImageCount = able.minImageCount,
                                      .imageFormat = format_.format,
                                      .imageColorSpace = format_.colorSpace,
                                      .imageExtent = extent_,
                                      .imageArrayLayers = 1,
                                      .imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                      .preTransform = able.currentTransform,
                                      .compositeAlpha = alpha,
                                      .presentMode = VK_PRESENT_MODE_FIFO_KHR,
                                      .clipped = VK_TRUE,
                                      .oldSwapchain = old},
                                     action));
    images_ =
        enumerate<VkImage>(vkGetSwapchainImagesKHR, context_.device, VkSwapchainKHR{swapchain_});
    drawn_.clear();
    while (drawn_.size() < images_.size()) {
      drawn_.push_back(
          TRY(context_.create(vkCreateSemaphore, vkDestroySemaphore,
                              {.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}, action)));
    }
    return {};
  }

  Context& context_;
  VkSurfaceKHR surface_;
  Size wanted_;
  VkSurfaceFormatKHR format_{};
  Owned<VkFence> acquired_;

  bool stale_ = true;
  Owned<VkSwapchainKHR> swapchain_;
  std::optional<std::uint32_t> held_;  ///< Acquired, and not yet presented.
  VkExtent2D extent_{};
  std::vector<VkImage> images_;
  /// For each image, what its presentation waits for.
  std::vector<Owned<VkSemaphore>> drawn_;
};

}  // namespace

Result<std::unique_ptr<Swapchain>> make_swapchain(Context& context, VkSurfaceKHR surface,
                                                  Size size) {
  auto swapchain = std::make_unique<VulkanSwapchain>(context, surface, size);
  TRY(swapchain->open());
  return swapchain;
}

}  // namespace platform::gpu
