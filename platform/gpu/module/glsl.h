// GLSL to SPIR-V, the last step from WGSL to what Vulkan takes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu {

/// A SPIR-V module for the text that `wgsl::print_glsl` made of the entry point `name`. Safe from
/// any thread.
Result<std::vector<std::uint32_t>> compile_glsl(std::string_view glsl, wgsl::Stage stage,
                                                std::string_view name);

}  // namespace platform::gpu
