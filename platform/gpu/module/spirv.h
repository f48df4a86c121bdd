// The last step from WGSL to what Vulkan takes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu {

/// A stage of a shader that never changes, compiled when the program is built: the text that
/// `wgsl::print_glsl` makes of it, and the SPIR-V of that.
struct PrecompiledStage {
  std::string_view glsl;
  std::span<const std::uint32_t> words;
};

/// The stages of the shaders that the program's layers name as fixed, for each `keeps_inf_nan`.
extern const std::span<const PrecompiledStage> precompiled_stages;

/// A SPIR-V module whose `main` is the entry point `entry`, which glslang makes unless it is
/// precompiled. Safe from any thread.
/// `driver_words` and `keeps_inf_nan` are those of `wgsl::print_glsl`.
Result<std::vector<std::uint32_t>> compile_to_spirv(const wgsl::Function& entry,
                                                    const wgsl::Variable* driver_words,
                                                    bool keeps_inf_nan);

}  // namespace platform::gpu
