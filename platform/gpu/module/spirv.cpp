#include "platform/gpu/module/spirv.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

#include "base/text.h"
#include "platform/gpu/module/wgsl/translate.h"

namespace platform::gpu {

Result<std::vector<std::uint32_t>> compile_to_spirv(const wgsl::Function& entry,
                                                    const wgsl::Variable* driver_words,
                                                    bool keeps_inf_nan) {
  // glslang builds tables for the whole process as it goes.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  [[maybe_unused]] static const bool initialized = glslang::InitializeProcess();

  const EShLanguage stage = entry.stage == wgsl::Stage::Compute  ? EShLangCompute
                            : entry.stage == wgsl::Stage::Vertex ? EShLangVertex
                                                                 : EShLangFragment;
  const std::string glsl = wgsl::print_glsl(entry, driver_words, keeps_inf_nan);
  const char* text = glsl.c_str();
  glslang::TShader shader(stage);
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);

  const auto rules = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  const auto refusal = [&](std::string_view log) {
    return base::fail("`{}` did not compile as GLSL: {}", entry.name,
                      base::trim(log.substr(0, log.find('\n'))));
  };
  if (!shader.parse(GetDefaultResources(), 450, false, rules)) return refusal(shader.getInfoLog());
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(rules)) return refusal(program.getInfoLog());

  std::vector<std::uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(stage), words);
  return words;
}

}  // namespace platform::gpu
