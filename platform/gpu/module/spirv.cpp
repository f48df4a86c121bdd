#include "platform/gpu/module/spirv.h"

#include <string>

#include "platform/gpu/module/glsl.h"
#include "platform/gpu/module/wgsl/translate.h"

namespace platform::gpu {

Result<std::vector<std::uint32_t>> compile_to_spirv(const wgsl::Function& entry,
                                                    const wgsl::Variable* driver_words,
                                                    bool keeps_inf_nan) {
  const std::string glsl = wgsl::print_glsl(entry, driver_words, keeps_inf_nan);
  for (const PrecompiledStage& stage : precompiled_stages) {
    if (stage.glsl == glsl)
      return std::vector<std::uint32_t>(stage.words.begin(), stage.words.end());
  }
  return compile_glsl(glsl, *entry.stage, entry.name);
}

}  // namespace platform::gpu
