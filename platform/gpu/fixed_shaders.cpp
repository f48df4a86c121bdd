// Compiles the render stages of shaders that never change when the program is built, so that a run
// that draws only with them never spends its start on glslang's tables. Writes a C++ source that
// defines `platform::gpu::precompiled_stages`, each stage with the GLSL that it was compiled from,
// for either value of `keeps_inf_nan`.
//
//   gpu-fixed-shaders OUTPUT WGSL...

#include <cstdio>
#include <string>
#include <string_view>

#include "base/format.h"
#include "platform/gpu/module/glsl.h"
#include "platform/gpu/module/wgsl/translate.h"
#include "platform/os/file.h"

namespace {

namespace gpu = platform::gpu;

/// Ends the raw string literals of the GLSL, which must not hold it.
constexpr std::string_view delimiter = "glsl";

int failed(std::string_view where, std::string_view why) {
  std::fputs(base::format("{}: {}\n", where, why).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gpu-fixed-shaders OUTPUT WGSL...\n", stderr);
    return 2;
  }
  std::string arrays, stages;
  std::size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    const Result<std::string> source = platform::os::read_text(argv[i]);
    if (!source) return failed(argv[i], source.error());
    const Result<gpu::wgsl::Program> program = gpu::wgsl::analyze(*source);
    if (!program) return failed(argv[i], program.error());
    for (const auto& function : program->functions) {
      if (!function->stage || *function->stage == gpu::wgsl::Stage::Compute) continue;
      for (const bool keeps_inf_nan : {false, true}) {
        const std::string glsl = gpu::wgsl::print_glsl(*function, nullptr, keeps_inf_nan);
        const Result<std::vector<std::uint32_t>> words =
            gpu::compile_glsl(glsl, *function->stage, function->name);
        if (!words) return failed(argv[i], words.error());
        if (glsl.contains(base::format("){}\"", delimiter))) {
          return failed(argv[i], "the GLSL of `" + function->name + "` holds the delimiter");
        }
        std::string listed;
        for (const std::uint32_t word : *words) listed += base::format("{:#x},", word);
        arrays += base::format("constexpr std::uint32_t words_{}[] = {{{}}};\n", count, listed);
        stages += base::format("    {{R\"{0}({1}){0}\", words_{2}}},\n", delimiter, glsl, count);
        ++count;
      }
    }
  }
  const std::string output = base::format(
      "// Made by gpu-fixed-shaders.\n"
      "#include \"platform/gpu/module/spirv.h\"\n\n"
      "namespace platform::gpu {{\n"
      "namespace {{\n\n"
      "{}\n"
      "constexpr PrecompiledStage stages[] = {{\n{}}};\n\n"
      "}}  // namespace\n\n"
      "constinit const std::span<const PrecompiledStage> precompiled_stages{{stages}};\n\n"
      "}}  // namespace platform::gpu\n",
      arrays, stages);
  const std::string temporary = std::string(argv[1]) + ".new";
  if (Result<> written = platform::os::replace_file(argv[1], temporary, output); !written) {
    return failed(argv[1], written.error());
  }
  return 0;
}
