// What every launch of a shader of `wgsl::emit_step` or `wgsl::emit_channel` does with the buffers
// of the shader's own frame, and how it reads what the shader reports back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/commands.h"
#include "platform/gpu/device.h"
#include "sorvel-jit/vocabulary.h"
#include "sorvel/kernel/wgsl/layout.h"

namespace sorvel_jit::gpu {

inline constexpr std::size_t word_bytes = 4;

/// A shader's pipeline and the buffers that its frame binds besides the planes: the uniform block,
/// the status, the out words and the heap, which grows when a launch exhausts it.
class Frame {
 public:
  static Result<Frame> create(platform::gpu::Device& device,
                              const sorvel::kernel::wgsl::Layout& layout, std::string_view text);

  /// Bound where the shader declares a binding that a launch gives nothing.
  const platform::gpu::BufferRef& unused() const { return unused_; }

  /// Puts `buffer` at `binding`, lengthening the list with `unused` as need be.
  void place(std::vector<platform::gpu::Resource>& resources, std::uint32_t binding,
             platform::gpu::BufferRef buffer) const;

  struct Reads {
    platform::gpu::Readback status, out;
  };

  /// Records one launch of `workgroups` over `resources` with the frame's own buffers in their
  /// places, after what the shader relies on: the uniform block, the heap's constants at word 0, a
  /// tail at the heap's length, a zero stop, no record and zero out words. Then it records the
  /// reading back of the status and the out words.
  Result<Reads> launch(platform::gpu::CommandList& commands,
                       std::vector<platform::gpu::Resource> resources, std::uint32_t workgroups,
                       std::span<const std::byte> uniforms) const;

  /// After `wait`.
  static sorvel::kernel::wgsl::Status status(const platform::gpu::CommandList& commands,
                                             Reads reads);

  /// Grows the heap to at least the words that a record of its exhaustion wants, at least doubling
  /// it, up to the device's limit. False for any other record, and for a heap at the limit.
  Result<bool> grow_heap(const sorvel::kernel::wgsl::FailureRecord& record);

 private:
  platform::gpu::Device* device_ = nullptr;
  platform::gpu::ShaderRef shader_;
  platform::gpu::PipelineRef pipeline_;
  platform::gpu::BufferRef uniform_, status_, out_, heap_, unused_;
  std::vector<std::uint32_t> heap_constants_;
  std::size_t heap_words_ = 0;
};

/// The failure that comes first in the shader's text, if any, with the count of all that failed.
std::optional<sorvel::kernel::wgsl::FailureRecord> first_failure(
    const sorvel::kernel::wgsl::Status& status);

/// Whether `ord` of a failure that a shader recorded is the site where it happened.
bool names_site(const sorvel::kernel::wgsl::FailureRecord& record);

/// What a failure that a shader recorded was, without its site.
std::string failure_text(const sorvel::kernel::wgsl::FailureRecord& record,
                         std::span<const std::string> refusals);

/// The sentence of a failure that a shader recorded, with the site where it happened.
std::string failure_sentence(const sorvel::kernel::wgsl::FailureRecord& record,
                             std::span<const std::string> refusals);

}  // namespace sorvel_jit::gpu
