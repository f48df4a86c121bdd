// Judges this process's use of Vulkan.
#pragma once

namespace test {

/// Fails the test if the validation layers say anything while it lives, or were never loaded. The
/// first one must be made before the device is opened. Meanwhile standard output is held back.
class VulkanValidation {
 public:
  VulkanValidation();
  ~VulkanValidation();
  VulkanValidation(const VulkanValidation&) = delete;
  VulkanValidation& operator=(const VulkanValidation&) = delete;
};

}  // namespace test
