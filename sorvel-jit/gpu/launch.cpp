#include "sorvel-jit/gpu/launch.h"

#include <algorithm>
#include <cstring>

#include "sorvel/kernel/lower/fail_codes.h"

namespace sorvel_jit::gpu {

namespace wgsl = sorvel::kernel::wgsl;
using platform::gpu::BufferRef;
using platform::gpu::Resource;

namespace {

/// The words of the heap at the first launch, past its constants.
constexpr std::size_t first_scratch_words = 1 << 16;

/// Where a failure happened, as the sentence goes on. A loop numbers its sites from 0, in the order
/// of its box, whatever the box's start.
std::string site_of(const wgsl::FailureRecord& record) {
  if (!names_site(record)) return "";
  if (record.count <= 1) return base::format(", at site {} of its loop", record.ord);
  return base::format(", at site {} of its loop and {} more", record.ord, record.count - 1);
}

}  // namespace

Result<Frame> Frame::create(platform::gpu::Device& device, const wgsl::Layout& layout,
                            std::string_view text) {
  Frame frame;
  frame.device_ = &device;
  frame.shader_ = TRY(device.create_shader(text));
  frame.pipeline_ = TRY(device.create_compute_pipeline(frame.shader_, wgsl::entry_point));
  frame.uniform_ = TRY(device.create_buffer(layout.uniform_bytes));
  frame.status_ = TRY(device.create_buffer(sizeof(wgsl::Status)));
  frame.out_ = TRY(device.create_buffer(std::max<std::size_t>(layout.outs.size(), 1) * word_bytes));
  frame.unused_ = TRY(device.create_buffer(word_bytes));
  frame.heap_constants_ = layout.heap_constants;
  frame.heap_words_ = layout.heap_constants.size() + first_scratch_words;
  frame.heap_ = TRY(device.create_buffer(frame.heap_words_ * word_bytes));
  return frame;
}

void Frame::place(std::vector<Resource>& resources, std::uint32_t binding, BufferRef buffer) const {
  if (binding >= resources.size()) resources.resize(binding + 1, unused_);
  resources[binding] = std::move(buffer);
}

Result<Frame::Reads> Frame::launch(platform::gpu::CommandList& commands,
                                   std::vector<Resource> resources, std::uint32_t workgroups,
                                   std::span<const std::byte> uniforms) const {
  place(resources, wgsl::uniform_binding, uniform_);
  place(resources, wgsl::status_binding, status_);
  place(resources, wgsl::heap_binding, heap_);
  place(resources, wgsl::out_binding, out_);
  auto bindings = TRY(device_->create_bindings(shader_, resources));
  commands.write(uniform_, 0, uniforms);
  commands.write(heap_, 0, std::as_bytes(std::span(heap_constants_)));
  wgsl::Status status{};
  status.tail = static_cast<std::int32_t>(heap_words_);
  commands.write(status_, 0, std::as_bytes(std::span(&status, 1)));
  commands.zero(out_, 0, out_->bytes());
  commands.dispatch(pipeline_, bindings, workgroups);
  return Reads{.status = commands.read(status_, 0, sizeof status),
               .out = commands.read(out_, 0, out_->bytes())};
}

wgsl::Status Frame::status(const platform::gpu::CommandList& commands, Reads reads) {
  wgsl::Status status;
  std::memcpy(&status, commands.bytes(reads.status).data(), sizeof status);
  return status;
}

Result<bool> Frame::grow_heap(const wgsl::FailureRecord& record) {
  std::size_t most = device_->info().max_buffer_bytes / word_bytes;
  if (record.code != lower::out_of_memory_code || heap_words_ >= most) return false;
  heap_words_ = std::min(most, std::max<std::size_t>(record.ord, 2 * heap_words_));
  heap_ = TRY(device_->create_buffer(heap_words_ * word_bytes));
  return true;
}

std::optional<wgsl::FailureRecord> first_failure(const wgsl::Status& status) {
  std::optional<wgsl::FailureRecord> first;
  std::uint64_t failures = 0;
  for (const wgsl::FailureRecord& record : status.records) {
    if (record.code == 0) continue;
    failures += record.count;
    if (!first || record.phase < first->phase ||
        (record.phase == first->phase && record.ord < first->ord)) {
      first = record;
    }
  }
  if (first)
    first->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(failures, UINT32_MAX));
  return first;
}

bool names_site(const wgsl::FailureRecord& record) {
  // An exhausted heap's `ord` is the words it wanted, not a site.
  return record.ord != wgsl::no_site && record.code != lower::out_of_memory_code;
}

std::string failure_text(const wgsl::FailureRecord& record, std::span<const std::string> refusals) {
  if (record.code == lower::out_of_memory_code) return lower::reported_sentence(record.code, {});
  return lower::from_code(record.code) ? lower::reported_sentence(record.code, refusals)
                                       : base::format("an unnamed failure ({})", record.code);
}

std::string failure_sentence(const wgsl::FailureRecord& record,
                             std::span<const std::string> refusals) {
  return failure_text(record, refusals) + site_of(record);
}

}  // namespace sorvel_jit::gpu
