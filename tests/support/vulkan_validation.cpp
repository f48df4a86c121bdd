#include "tests/support/vulkan_validation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/scratch.h"

namespace test {

VulkanValidation::VulkanValidation() {
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
  setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
  testing::internal::CaptureStdout();
}

VulkanValidation::~VulkanValidation() {
  // The layers print to standard output, and so do the test's own failures.
  const std::string output = testing::internal::GetCapturedStdout();
  std::fputs(output.c_str(), stdout);
  EXPECT_FALSE(output.contains("Validation ")) << "the validation layers complained";
  EXPECT_TRUE(contents("/proc/self/maps").contains("VkLayer_khronos_validation"))
      << "the validation layers were not loaded";
}

}  // namespace test
