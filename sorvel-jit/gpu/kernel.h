// The back end that runs an update's batch as a compute shader on the process's GPU: the WGSL that
// `sorvel emit wgsl` prints, at f32. It also runs an element's channel for the display, whose
// answer stays on the device beside what the display draws.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/gpu/device.h"
#include "sorvel-jit/engine.h"
#include "sorvel/kernel/wgsl/emit.h"

namespace sorvel_jit::gpu {

Result<> accept(Realization realization, engine::Purpose purpose);
Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit);

/// The kernel of `wgsl::emit_channel`, compiled for one device.
class ChannelKernel {
 public:
  static Result<ChannelKernel> compile(platform::gpu::Device& device,
                                       std::shared_ptr<const sorvel::kernel::wgsl::Module> module);

  struct Answer {
    platform::gpu::BufferRef words;  ///< The leaves of each site together, as f32s.
    std::size_t sites = 0;           ///< 1 for an answer that serves every site.
  };

  /// Runs over `sites` sites, with a value for each name of the module's ports, and waits for it.
  /// A site that fails gives the kernel's own sentence.
  Result<Answer> run(std::span<const std::pair<std::string, Value>> inputs, std::size_t sites);

  const sorvel::kernel::wgsl::Module& module() const { return *module_; }

 private:
  ChannelKernel(platform::gpu::Device& device,
                std::shared_ptr<const sorvel::kernel::wgsl::Module> module)
      : device_(&device), module_(std::move(module)) {}

  platform::gpu::Device* device_;
  std::shared_ptr<const sorvel::kernel::wgsl::Module> module_;
  platform::gpu::ShaderRef shader_;
  platform::gpu::PipelineRef pipeline_;
  platform::gpu::BufferRef unused_, uniform_, status_, out_, heap_;
  std::size_t heap_words_ = 0;
  std::vector<platform::gpu::BufferRef> plane_buffers_;  ///< By plane of the layout.
  std::vector<platform::gpu::BufferRef> results_;
};

}  // namespace sorvel_jit::gpu
