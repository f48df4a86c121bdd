// The back end that runs an update's batch as a compute shader on the process's GPU: the WGSL that
// `sorvel emit wgsl` prints, at f32. It also runs an element's channel for the display, whose
// answer stays on the device beside what the display draws.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "platform/gpu/device.h"
#include "sorvel-jit/gpu/launch.h"
#include "sorvel-jit/kernel.h"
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
  /// The device keeps the planes of each input that `changed` denies by its place in `inputs`, as
  /// an earlier launch placed them. A launch that fails says what failed first, at which site, and
  /// at how many.
  Result<Answer> run(std::span<const std::pair<std::string, Value>> inputs,
                     base::FunctionRef<bool(std::size_t)> changed, std::size_t sites);

 private:
  ChannelKernel(platform::gpu::Device& device,
                std::shared_ptr<const sorvel::kernel::wgsl::Module> module, Frame frame)
      : device_(&device), module_(std::move(module)), frame_(std::move(frame)) {}

  /// What a run gives the shader besides the frame's own buffers.
  struct Bound {
    std::vector<std::byte> uniforms;
    std::vector<platform::gpu::Resource> resources;
    /// The buffers of the planes, with the words that each launch writes to them first.
    std::vector<std::pair<platform::gpu::BufferRef, std::vector<std::uint32_t>>> planes;
    std::vector<std::size_t> placing;  ///< The ports of those planes.
  };

  struct Launched {
    std::unique_ptr<platform::gpu::CommandList> commands;
    Frame::Reads reads;
    std::optional<platform::gpu::Readback> second_site;  ///< Of a result of several sites.
  };

  Result<Bound> bind(std::span<const std::pair<std::string, Value>> inputs,
                     base::FunctionRef<bool(std::size_t)> changed, std::uint32_t result_length);
  /// One launch, waited for, into `result` marked as unwritten.
  Result<Launched> launch(const Bound& bound, const platform::gpu::BufferRef& result,
                          std::size_t sites) const;
  /// The answer of a launch that no site failed.
  Result<Answer> adopt(const Launched& launched, platform::gpu::BufferRef result,
                       std::size_t sites) const;

  platform::gpu::Device* device_;
  std::shared_ptr<const sorvel::kernel::wgsl::Module> module_;
  Frame frame_;
  std::vector<platform::gpu::BufferRef> plane_buffers_;  ///< By plane of the layout.
  std::vector<bool> placed_;  ///< By port: whether a launch has written its planes.
  std::vector<platform::gpu::BufferRef> results_;
};

}  // namespace sorvel_jit::gpu
