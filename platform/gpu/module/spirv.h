// The last step from WGSL to what Vulkan takes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu {

/// A SPIR-V module whose `main` is the entry point `entry`. Safe from any thread.
/// `driver_words` and `keeps_inf_nan` are those of `wgsl::print_glsl`.
Result<std::vector<std::uint32_t>> compile_to_spirv(const wgsl::Function& entry,
                                                    const wgsl::Variable* driver_words,
                                                    bool keeps_inf_nan);

}  // namespace platform::gpu
