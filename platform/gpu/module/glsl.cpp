#include "platform/gpu/module/glsl.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>
#include <string>

#include "base/text.h"

namespace platform::gpu {

Result<std::vector<std::uint32_t>> compile_glsl(std::string_view glsl, wgsl::Stage stage,
                                                std::string_view name) {
  // glslang builds tables for the whole process as it goes.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  [[maybe_unused]] static const bool initialized = glslang::InitializeProcess();

  const EShLanguage language = stage == wgsl::Stage::Compute  ? EShLangCompute
                               : stage == wgsl::Stage::Vertex ? EShLangVertex
                                                              : EShLangFragment;
  const std::string terminated(glsl);
  const char* text = terminated.c_str();
  glslang::TShader shader(language);
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);

  const auto rules = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  const auto refusal = [&](std::string_view log) {
    return base::fail("`{}` did not compile as GLSL: {}", name,
                      base::trim(log.substr(0, log.find('\n'))));
  };
  if (!shader.parse(GetDefaultResources(), 450, false, rules)) return refusal(shader.getInfoLog());
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(rules)) return refusal(program.getInfoLog());

  std::vector<std::uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(language), words);
  return words;
}

}  // namespace platform::gpu
