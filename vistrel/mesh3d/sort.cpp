#include "vistrel/mesh3d/sort.h"

#include <algorithm>
#include <string_view>

namespace vistrel::mesh3d {

extern const std::string_view sort_wgsl;

namespace {

// As in sort.wgsl.
constexpr std::size_t lanes = 64;
constexpr std::size_t block_elements = 1024;
constexpr std::uint32_t digit_bits = 4;
constexpr std::uint32_t digits = 1 << digit_bits;
constexpr std::uint32_t rounds = 32 / digit_bits;

/// The shader's `SortParameters`, padded so that one buffer holds those of every round.
struct SortParameters {
  std::uint32_t n, groups, shift, ncloud;
  std::array<float, 4> fwd;
  std::array<std::byte, gpu::uniform_alignment - 32> padding;
};
static_assert(sizeof(SortParameters) == gpu::uniform_alignment);

constexpr std::size_t groups_of(std::size_t count, std::size_t size) {
  return (count + size - 1) / size;
}

Result<SortBuffers> make_buffers(const Recorder& recorder, std::size_t count) {
  SortBuffers buffers;
  buffers.capacity = count;
  for (gpu::BufferRef& keys : buffers.keys) keys = TRY(recorder.create_words(count));
  for (gpu::BufferRef& vals : buffers.vals) vals = TRY(recorder.create_words(count));
  buffers.hist = TRY(recorder.create_words(digits * groups_of(count, block_elements)));
  buffers.params = TRY(recorder.device.create_buffer(rounds * sizeof(SortParameters)));
  return buffers;
}

}  // namespace

Result<SortPipelines> SortPipelines::create(gpu::Device& device) {
  SortPipelines pipes;
  pipes.shader_ = TRY(device.create_shader(sort_wgsl));
  pipes.keys_ = TRY(device.create_compute_pipeline(pipes.shader_, "k_keys"));
  pipes.hist_ = TRY(device.create_compute_pipeline(pipes.shader_, "k_hist"));
  pipes.scan_ = TRY(device.create_compute_pipeline(pipes.shader_, "k_scan"));
  pipes.scatter_ = TRY(device.create_compute_pipeline(pipes.shader_, "k_scatter"));
  return pipes;
}

Result<gpu::BufferRef> SortPipelines::sort(const Recorder& recorder, SortBuffers& buffers,
                                           const Unsorted& input) const {
  const gpu::DeviceInfo& info = recorder.device.info();
  const std::size_t count = input.points + input.strokes;
  const std::size_t most = std::min<std::size_t>(info.max_workgroups * block_elements, INT32_MAX);
  if (count > most) {
    return base::fail("this cloud has {} points and strokes, and `{}` sorts at most {}", count,
                      info.name, most);
  }
  if (buffers.capacity < count) buffers = TRY(make_buffers(recorder, count));

  std::array<gpu::BindingsRef, 2> bindings;
  for (std::size_t from : {0, 1}) {
    const auto& [x, y, z] = input.anchors;
    const std::size_t to = 1 - from;
    bindings[from] = TRY(buffers.bindings[from].bind(
        recorder.device, shader_,
        {buffers.params, x, y, z, buffers.keys[from], buffers.vals[from], buffers.keys[to],
         buffers.vals[to], buffers.hist, input.segment}));
  }

  const std::uint32_t blocks = groups_of(count, block_elements);
  std::array<SortParameters, rounds> params{};
  for (std::uint32_t round = 0; round < rounds; ++round) {
    params[round] = {.n = static_cast<std::uint32_t>(count),
                     .groups = blocks,
                     .shift = round * digit_bits,
                     .ncloud = static_cast<std::uint32_t>(input.points)};
    std::ranges::copy(input.toward, params[round].fwd.begin());
  }

  gpu::CommandList& commands = recorder.commands;
  commands.write(buffers.params, 0, std::as_bytes(std::span(params)));
  commands.dispatch(keys_, bindings[0],
                    std::min<std::size_t>(groups_of(count, lanes), info.max_workgroups));
  for (std::uint32_t round = 0; round < rounds; ++round) {
    const std::uint32_t offset = round * sizeof(SortParameters);
    commands.dispatch(hist_, bindings[round % 2], blocks, offset);
    commands.dispatch(scan_, bindings[round % 2], 1, offset);
    commands.dispatch(scatter_, bindings[round % 2], blocks, offset);
  }
  return buffers.vals[rounds % 2];
}

}  // namespace vistrel::mesh3d
