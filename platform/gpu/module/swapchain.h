// Presentation to a window's surface.
#pragma once

#include "platform/gpu/module/context.h"

namespace platform::gpu {

/// Owns `surface` from here on, even when it fails.
Result<std::unique_ptr<Swapchain>> make_swapchain(Context& context, VkSurfaceKHR surface,
                                                  Size size);

}  // namespace platform::gpu
