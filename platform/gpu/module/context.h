// The Vulkan instance, device and queue, and ownership of what is made on them.
#pragma once

#include <vulkan/vulkan.h>

#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/gpu/device.h"

namespace platform::gpu {

inline constexpr VkFormat color_format = VK_FORMAT_B8G8R8A8_UNORM;
inline constexpr VkFormat depth_format = VK_FORMAT_D32_SFLOAT;

/// For an error, the sentence "could not {action}: {reason}".
Result<> check(VkResult result, std::string_view action);

/// The list that a Vulkan function gives when it is called for the count and then for the items.
template <class Item, class Function, class... Args>
std::vector<Item> enumerate(Function function, Args... args) {
  std::uint32_t count = 0;
  function(args..., &count, nullptr);
  std::vector<Item> items(count);
  if (count != 0) function(args..., &count, items.data());
  items.resize(count);
  return items;
}

/// An object of a device, destroyed with its owner.
template <class Handle>
class Owned {
 public:
  using Destroy = void (*)(VkDevice, Handle, const VkAllocationCallbacks*);

  Owned() = default;
  Owned(VkDevice device, Handle handle, Destroy destroy) : handle_(handle, {device, destroy}) {}

  operator Handle() const { return handle_.get(); }

 private:
  struct Deleter {
    VkDevice device;
    Destroy destroy;
    void operator()(Handle handle) const { destroy(device, handle, nullptr); }
  };

  std::unique_ptr<std::remove_pointer_t<Handle>, Deleter> handle_;
};

/// Never closed: other threads may still be using it while the process exits.
class Context {
 public:
  Result<> open();

  template <class Info, class Handle>
  Result<Owned<Handle>> create(VkResult (*make)(VkDevice, const Info*, const VkAllocationCallbacks*,
                                                Handle*),
                               typename Owned<Handle>::Destroy destroy,
                               const std::type_identity_t<Info>& create_info,
                               std::string_view action) const {
    Handle handle = VK_NULL_HANDLE;
    TRY(check(make(device, &create_info, nullptr, &handle), action));
    return Owned<Handle>(device, handle, destroy);
  }

  /// Memory that has the properties `required`, and `preferred` too where there is such.
  Result<Owned<VkDeviceMemory>> allocate(const VkMemoryRequirements& needs,
                                         VkMemoryPropertyFlags required,
                                         VkMemoryPropertyFlags preferred) const;

  VkResult submit(const VkSubmitInfo& work, VkFence fence);
  VkResult present(const VkPresentInfoKHR& frame);
  void wait_until_idle();

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice adapter = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  bool has_swapchains = false;
  /// Mesa's software driver ends every loop once an invocation has run some 65,535 rounds in all,
  /// and folds arithmetic with a constant 0 although shaders ask it to keep infinities and NaNs.
  bool is_mesa_software = false;
  /// Shaders may ask it to keep infinities, NaNs and signed zeros of 32 bits through arithmetic.
  bool keeps_inf_nan = false;
  /// A fragment shader may read the index of its primitive, which needs geometry shaders.
  bool gives_primitive_index = false;
  VkPhysicalDeviceLimits limits{};
  DeviceInfo info;

  /// Both load and keep the colour image. The first also has a depth image, which it clears.
  Owned<VkRenderPass> depth_pass;
  Owned<VkRenderPass> flat_pass;

 private:
  Result<> create_instance();
  Result<> choose_adapter();
  void describe_adapter();
  Result<> create_device();
  Result<Owned<VkRenderPass>> create_pass(bool with_depth) const;

  VkPhysicalDeviceMemoryProperties memory_{};
  std::mutex queue_mutex_;
  VkQueue queue_ = VK_NULL_HANDLE;
};

}  // namespace platform::gpu
