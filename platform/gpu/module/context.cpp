#include "platform/gpu/module/context.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace platform::gpu {
namespace {

/// The results that a user can act on. Vulkan has many more, and each version adds some.
constexpr std::pair<VkResult, std::string_view> reasons[] = {
    {VK_ERROR_OUT_OF_HOST_MEMORY, "out of memory"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "out of GPU memory"},
    {VK_ERROR_DEVICE_LOST, "the GPU was lost"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "no Vulkan driver is installed"},
    {VK_ERROR_INITIALIZATION_FAILED, "the Vulkan driver did not start"},
    {VK_ERROR_LAYER_NOT_PRESENT, "a Vulkan layer that was asked for is missing"},
    {VK_ERROR_SURFACE_LOST_KHR, "the window's surface was lost"},
    {VK_ERROR_OUT_OF_DATE_KHR, "the window's surface is outdated"}};

std::string reason(VkResult result) {
  const auto* known =
      std::ranges::find(reasons, result, &std::pair<VkResult, std::string_view>::first);
  if (known != std::end(reasons)) return std::string(known->second);
  return base::format("Vulkan error {}", static_cast<int>(result));
}

struct AdapterType {
  VkPhysicalDeviceType type;
  std::string_view name;
};

/// The best comes first.
constexpr AdapterType adapter_types[] = {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "discrete GPU"},
                                         {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "integrated GPU"},
                                         {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, "virtual GPU"},
                                         {VK_PHYSICAL_DEVICE_TYPE_OTHER, "other"},
                                         {VK_PHYSICAL_DEVICE_TYPE_CPU, "CPU"}};

bool offers(const std::vector<VkExtensionProperties>& extensions, std::string_view name) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const VkExtensionProperties& each) { return each.extensionName == name; });
}

std::optional<std::uint32_t> general_queue_family(VkPhysicalDevice adapter) {
  constexpr VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  const auto families =
      enumerate<VkQueueFamilyProperties>(vkGetPhysicalDeviceQueueFamilyProperties, adapter);
  for (std::uint32_t family = 0; family < families.size(); ++family) {
    if ((families[family].queueFlags & wanted) == wanted) return family;
  }
  return std::nullopt;
}

}  // namespace

Result<> check(VkResult result, std::string_view action) {
  if (result < 0) return base::fail("could not {}: {}", action, reason(result));
  return {};
}

Result<> Context::open() {
  TRY(create_instance());
  TRY(choose_adapter());
  describe_adapter();
  TRY(create_device());
  depth_pass = TRY(create_pass(true));
  flat_pass = TRY(create_pass(false));
  return {};
}

// A window may be opened long after the device, so every kind of surface is enabled now.
Result<> Context::create_instance() {
  const auto offered =
      enumerate<VkExtensionProperties>(vkEnumerateInstanceExtensionProperties, nullptr);
  std::vector<const char*> extensions = {"VK_KHR_surface", "VK_KHR_xlib_surface",
                                         "VK_KHR_xcb_surface"};
  // Without either variable there is no Wayland display, and looking for one prints an error.
  if (std::getenv("XDG_RUNTIME_DIR") || std::getenv("WAYLAND_DISPLAY")) {
    extensions.push_back("VK_KHR_wayland_surface");
  }
  std::erase_if(extensions, [&](const char* name) { return !offers(offered, name); });
  has_swapchains = offers(offered, "VK_KHR_surface");

  const VkApplicationInfo application{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                                      .apiVersion = VK_API_VERSION_1_2};
  const VkInstanceCreateInfo create_info{
      .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
      .pApplicationInfo = &application,
      .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
      .ppEnabledExtensionNames = extensions.data()};
  return check(vkCreateInstance(&create_info, nullptr, &instance), "open a GPU");
}

Result<> Context::choose_adapter() {
  const auto adapters = enumerate<VkPhysicalDevice>(vkEnumeratePhysicalDevices, instance);
  for (const auto& [type, type_name] : adapter_types) {
    for (VkPhysicalDevice candidate : adapters) {
      VkPhysicalDeviceProperties properties;
      vkGetPhysicalDeviceProperties(candidate, &properties);
      const std::optional<std::uint32_t> family = general_queue_family(candidate);
      if (properties.deviceType != type || properties.apiVersion < VK_API_VERSION_1_1 || !family) {
        continue;
      }
      adapter = candidate;
      queue_family = *family;
      info.type = type_name;
      return {};
    }
  }
  return base::fail("could not open a GPU: no driver offers a device with Vulkan 1.1");
}

void Context::describe_adapter() {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(adapter, &properties);
  vkGetPhysicalDeviceMemoryProperties(adapter, &memory_);
  limits = properties.limits;

  info.name = properties.deviceName;
  info.backend = "Vulkan";
  info.driver = std::to_string(properties.driverVersion);
  if (properties.apiVersion >= VK_API_VERSION_1_2) {
    VkPhysicalDeviceFloatControlsProperties floats{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES};
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES,
                                            &floats};
    VkPhysicalDeviceProperties2 chain{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &driver};
    vkGetPhysicalDeviceProperties2(adapter, &chain);
    keeps_inf_nan = floats.shaderSignedZeroInfNanPreserveFloat32 == VK_TRUE;
    info.driver = driver.driverInfo[0] ? driver.driverInfo : driver.driverName;
    is_mesa_software = driver.driverID == VK_DRIVER_ID_MESA_LLVMPIPE;
  }
  info.max_buffer_bytes = limits.maxStorageBufferRange / 4 * 4;
  info.max_storage_bindings =
      std::min(limits.maxPerStageDescriptorStorageBuffers, limits.maxDescriptorSetStorageBuffers);
  if (is_mesa_software) --info.max_storage_bindings;  // One holds the driver words.
  info.max_workgroups = limits.maxComputeWorkGroupCount[0];
  info.max_image_side = std::min(
      {limits.maxImageDimension2D, limits.maxFramebufferWidth, limits.maxFramebufferHeight});
}

Result<> Context::create_device() {
  const char* const swapchain = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  has_swapchains &= offers(
      enumerate<VkExtensionProperties>(vkEnumerateDeviceExtensionProperties, adapter, nullptr),
      swapchain);
  const float priority = 1;
  const VkDeviceQueueCreateInfo queue{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                      .queueFamilyIndex = queue_family,
                                      .queueCount = 1,
                                      .pQueuePriorities = &priority};
  // WGSL promises that no index leaves its buffer. Every Vulkan device has this feature. The other
  // lets a fragment shader read its `primitive_index`.
  VkPhysicalDeviceFeatures offered;
  vkGetPhysicalDeviceFeatures(adapter, &offered);
  gives_primitive_index = offered.geometryShader == VK_TRUE;
  const VkPhysicalDeviceFeatures features{.robustBufferAccess = VK_TRUE,
                                          .geometryShader = offered.geometryShader};
  const VkDeviceCreateInfo create_info{.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                       .queueCreateInfoCount = 1,
                                       .pQueueCreateInfos = &queue,
                                       .enabledExtensionCount = has_swapchains ? 1u : 0u,
                                       .ppEnabledExtensionNames = &swapchain,
                                       .pEnabledFeatures = &features};
  TRY(check(vkCreateDevice(adapter, &create_info, nullptr, &device),
            base::format("open the GPU `{}`", info.name)));
  vkGetDeviceQueue(device, queue_family, 0, &queue_);
  return {};
}

Result<Owned<VkRenderPass>> Context::create_pass(bool with_depth) const {
  const auto attachment = [](VkFormat format, VkAttachmentLoadOp load) {
    return VkAttachmentDescription{.format = format,
                                   .samples = VK_SAMPLE_COUNT_1_BIT,
                                   .loadOp = load,
                                   .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
                                   .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                   .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                   .initialLayout = VK_IMAGE_LAYOUT_GENERAL,
                                   .finalLayout = VK_IMAGE_LAYOUT_GENERAL};
  };
  const VkAttachmentDescription attachments[] = {
      attachment(color_format, VK_ATTACHMENT_LOAD_OP_LOAD),
      attachment(depth_format, VK_ATTACHMENT_LOAD_OP_CLEAR)};
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_GENERAL};
  const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_GENERAL};
  const VkSubpassDescription subpass{.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
                                     .colorAttachmentCount = 1,
                                     .pColorAttachments = &color,
                                     .pDepthStencilAttachment = with_depth ? &depth : nullptr};
  return create(vkCreateRenderPass, vkDestroyRenderPass,
                {.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                 .attachmentCount = with_depth ? 2u : 1u,
                 .pAttachments = attachments,
                 .subpassCount = 1,
                 .pSubpasses = &subpass},
                "prepare the GPU for drawing");
}

Result<Owned<VkDeviceMemory>> Context::allocate(const VkMemoryRequirements& needs,
                                                VkMemoryPropertyFlags required,
                                                VkMemoryPropertyFlags preferred) const {
  const std::string action = base::format("allocate {} bytes on the GPU", needs.size);
  for (const VkMemoryPropertyFlags wanted : {required | preferred, required}) {
    for (std::uint32_t type = 0; type < memory_.memoryTypeCount; ++type) {
      const bool has_properties = (memory_.memoryTypes[type].propertyFlags & wanted) == wanted;
      if (!has_properties || !(needs.memoryTypeBits >> type & 1)) continue;
      return create(vkAllocateMemory, vkFreeMemory,
                    {.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                     .allocationSize = needs.size,
                     .memoryTypeIndex = type},
                    action);
    }
  }
  return base::fail("could not {}: it has no memory of that kind", action);
}

VkResult Context::submit(const VkSubmitInfo& work, VkFence fence) {
  const std::lock_guard lock(queue_mutex_);
  return vkQueueSubmit(queue_, 1, &work, fence);
}

VkResult Context::present(const VkPresentInfoKHR& frame) {
  const std::lock_guard lock(queue_mutex_);
  return vkQueuePresentKHR(queue_, &frame);
}

void Context::wait_until_idle() {
  const std::lock_guard lock(queue_mutex_);
  vkQueueWaitIdle(queue_);
}

}  // namespace platform::gpu
