#include "sorvel-jit/gpu/kernel.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "sorvel-jit/abi.h"
#include "sorvel-jit/gpu/field.h"
#include "sorvel/kernel/lower/fail_codes.h"

namespace sorvel_jit::gpu {
namespace {

namespace wgsl = sorvel::kernel::wgsl;
using platform::gpu::BufferRef;
using platform::gpu::Device;
using value::Leaf;

constexpr std::size_t word_bytes = 4;

/// The words of the heap at the first launch, past its constants.
constexpr std::size_t first_scratch_words = 1 << 16;

/// A sample as the shader holds it, or none for an Int beyond 32 bits.
std::optional<std::uint32_t> word_of(Leaf leaf, Sample sample) {
  if (leaf == Leaf::Bool) return std::uint32_t{sample.as_bool()};
  if (leaf == Leaf::Real) return std::bit_cast<std::uint32_t>(sample.as<float>());
  std::int64_t whole = sample.as_int();
  if (whole < std::numeric_limits<std::int32_t>::min() ||
      whole > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(whole));
}

Sample sample_of(Leaf leaf, std::uint32_t word) {
  if (leaf == Leaf::Bool) return Sample::boolean(word != 0);
  if (leaf == Leaf::Real) return Sample::real(std::bit_cast<float>(word));
  return Sample::integer(static_cast<std::int32_t>(word));
}

base::Failure beyond_32_bits(const PortSlot& port) {
  return base::fail("the port `{}` holds an Int beyond 32 bits, which the device cannot carry",
                    port.name);
}

void set_word(std::span<std::byte> uniforms, std::uint32_t offset, std::uint32_t word) {
  std::memcpy(uniforms.data() + offset, &word, sizeof word);
}

/// Writes what the uniform block carries of the port in `slot`.
Result<> write_uniforms(const wgsl::Layout& layout, const PortSlot& given, Slot slot,
                        const abi::PortInit& init, std::span<std::byte> uniforms) {
  for (const wgsl::UField& field : layout.uniforms) {
    if (field.slot != slot) continue;
    std::optional<std::uint32_t> word;
    switch (field.part) {
      case wgsl::UPart::Scalar:
      case wgsl::UPart::Bool:
      case wgsl::UPart::Comp: {
        Sample leaf = init.leaf(field.position);
        word =
            word_of(field.leaf, given.leaf(field.position) == Leaf::Bool && field.leaf == Leaf::Real
                                    ? Sample::real(leaf.as_bool() ? 1.0 : 0.0)
                                    : leaf);
        break;
      }
      case wgsl::UPart::Count: word = word_of(Leaf::Int, Sample::integer(init.count())); break;
      case wgsl::UPart::Start:
        word = word_of(Leaf::Int, Sample::integer(init.start(field.position)));
        break;
      case wgsl::UPart::Ext:
        word = word_of(Leaf::Int, Sample::integer(init.extent(field.position)));
        break;
      case wgsl::UPart::Present: word = std::uint32_t{init.present()}; break;
      case wgsl::UPart::OutCount: continue;
    }
    if (!word) return beyond_32_bits(given);
    set_word(uniforms, field.offset, *word);
  }
  return {};
}

/// The words of a plane as read, with at least one.
Result<std::vector<std::uint32_t>> plane_words(const wgsl::PlaneBind& bind, const PortSlot& given,
                                               const abi::PortInit& init) {
  std::vector<std::uint32_t> words(std::max<std::size_t>(init.count(), 1), 0);
  if (const ArrayData* array = init.array(); array && given.is_field()) {
    const Plane& samples = array->planes()[bind.plane];
    for (std::size_t site = 0; site < init.count(); ++site) {
      std::optional<std::uint32_t> word = word_of(bind.leaf, samples.sample(site));
      if (!word) return beyond_32_bits(given);
      words[site] = *word;
    }
  }
  return words;
}

/// The failure that comes first in the shader's text, if any, with the count of all that failed.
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

/// Where a failure happened, as the sentence goes on. A loop numbers its sites from 0, in the order
/// of its box, whatever the box's start.
std::string site_of(const wgsl::FailureRecord& record) {
  if (record.ord == wgsl::no_site) return "";
  if (record.count <= 1) return base::format(", at site {} of its loop", record.ord);
  return base::format(", at site {} of its loop and {} more", record.ord, record.count - 1);
}

/// The buffer that a field's plane is read from on `device`: its own, when it lives there, and
/// otherwise `own` with the plane's words due to be written to it. An upload is counted once for
/// the field.
Result<BufferRef> placed_plane(Device& device, const wgsl::PlaneBind& bind, const PortSlot& given,
                               const abi::PortInit& init, BufferRef& own,
                               std::vector<std::uint32_t>& unsent) {
  const ArrayData* field = given.is_field() ? init.array() : nullptr;
  if (const BufferRef* resident =
          field ? resident_buffer(field->home().get(), device, bind.plane) : nullptr) {
    unsent.clear();
    return *resident;
  }
  unsent = TRY(plane_words(bind, given, init));
  if (!own || own->bytes() != unsent.size() * word_bytes) {
    own = TRY(device.create_buffer(unsent.size() * word_bytes));
  }
  if (field && bind.plane == 0) value::home::copies::note_to_device();
  return own;
}

/// A buffer of `pool` that nothing else holds any longer, or a new one. The pool keeps those of one
/// size, as an answer whose size changed leaves the others to their holders.
Result<BufferRef> free_buffer(Device& device, std::vector<BufferRef>& pool, std::size_t bytes) {
  std::erase_if(pool, [&](const BufferRef& buffer) { return buffer->bytes() != bytes; });
  // A buffer that only the pool holds is neither read by a launch nor held by a value.
  auto is_free = [](const BufferRef& buffer) { return buffer.use_count() == 1; };
  if (auto free = std::ranges::find_if(pool, is_free); free != pool.end()) return *free;
  pool.push_back(TRY(device.create_buffer(bytes)));
  return pool.back();
}

class DeviceKernel final : public engine::Kernel {
 public:
  DeviceKernel(const lower::Unit& unit, Device& device, wgsl::Module module)
      : Kernel(unit),
        device_(device),
        text_(std::move(module.text)),
        layout_(std::move(module.layout)),
        uniforms_(layout_.uniform_bytes),
        plane_buffers_(layout_.planes.size()),
        upload_buffers_(layout_.planes.size()),
        output_buffers_(layout_.planes.size()),
        unsent_(layout_.planes.size()) {}

  Result<> compile() {
    shader_ = TRY(device_.create_shader(text_));
    pipeline_ = TRY(device_.create_compute_pipeline(shader_, wgsl::entry_point));
    uniform_ = TRY(device_.create_buffer(layout_.uniform_bytes));
    status_ = TRY(device_.create_buffer(sizeof(wgsl::Status)));
    out_ = TRY(device_.create_buffer(std::max<std::size_t>(layout_.outs.size(), 1) * word_bytes));
    unused_ = TRY(device_.create_buffer(word_bytes));
    heap_words_ = layout_.heap_constants.size() + first_scratch_words;
    heap_ = TRY(device_.create_buffer(heap_words_ * word_bytes));
    set_uniform(layout_.inf_offset, std::bit_cast<std::uint32_t>(INFINITY));
    set_uniform(layout_.nan_offset, std::bit_cast<std::uint32_t>(NAN));
    set_uniform(layout_.res_len_offset, 0);
    for (std::size_t plane = 0; plane < layout_.planes.size(); ++plane) {
      plane_buffers_[plane] = unused_;
    }
    return {};
  }

  Result<engine::Ending, engine::Failure> run() override {
    while (true) {
      Result<std::optional<wgsl::FailureRecord>> launched = launch();
      if (!launched) return std::unexpected(engine::Failure{launched.error(), true});
      if (!*launched) break;
      const wgsl::FailureRecord& record = **launched;
      std::size_t most = device_.info().max_buffer_bytes / word_bytes;
      if (record.code != lower::out_of_memory_code || heap_words_ >= most) {
        engine::Failure failed = failure(record.code);
        failed.text += site_of(record);
        return std::unexpected(std::move(failed));
      }
      heap_words_ = std::min(most, std::max<std::size_t>(record.ord, 2 * heap_words_));
      Result<BufferRef> grown = device_.create_buffer(heap_words_ * word_bytes);
      if (!grown) return std::unexpected(engine::Failure{grown.error(), true});
      heap_ = *std::move(grown);
    }
    return stopped_ ? engine::Ending::GuardFalse : engine::Ending::Completed;
  }

  Value take_answer() override { return Value::none(); }

  std::size_t bytes() const override { return text_.size(); }

  std::optional<std::string> backend_name() const override { return device_.info().backend; }

 private:
  void set_uniform(std::uint32_t offset, std::uint32_t word) { set_word(uniforms_, offset, word); }

  /// One launch. A failure record when a site failed, and none when the run completed or its
  /// guard was false.
  Result<std::optional<wgsl::FailureRecord>> launch() {
    std::vector<platform::gpu::Resource> resources(wgsl::result_binding + 1 + layout_.planes.size(),
                                                   unused_);
    resources[wgsl::uniform_binding] = uniform_;
    resources[wgsl::status_binding] = status_;
    resources[wgsl::heap_binding] = heap_;
    resources[wgsl::out_binding] = out_;
    for (std::size_t plane = 0; plane < layout_.planes.size(); ++plane) {
      const wgsl::PlaneBind& bind = layout_.planes[plane];
      if (bind.binding >= resources.size()) resources.resize(bind.binding + 1, unused_);
      resources[bind.binding] = plane_buffers_[plane];
    }
    auto bindings = TRY(device_.create_bindings(shader_, resources));
    auto commands = TRY(device_.begin_commands());
    for (std::size_t plane = 0; plane < unsent_.size(); ++plane) {
      if (unsent_[plane].empty()) continue;
      commands->write(plane_buffers_[plane], 0, std::as_bytes(std::span(unsent_[plane])));
      unsent_[plane].clear();
    }
    commands->write(uniform_, 0, std::as_bytes(std::span(uniforms_)));
    commands->write(heap_, 0, std::as_bytes(std::span(layout_.heap_constants)));
    wgsl::Status status{};
    status.tail = static_cast<std::int32_t>(heap_words_);
    commands->write(status_, 0, std::as_bytes(std::span(&status, 1)));
    commands->zero(out_, 0, out_->bytes());
    commands->dispatch(pipeline_, bindings, 1);
    platform::gpu::Readback status_read = commands->read(status_, 0, sizeof status);
    platform::gpu::Readback out_read = commands->read(out_, 0, out_->bytes());
    TRY(commands->submit());
    TRY(commands->wait());

    std::memcpy(&status, commands->bytes(status_read).data(), sizeof status);
    if (std::optional<wgsl::FailureRecord> first = first_failure(status)) return first;
    stopped_ = status.stop == 1;
    std::span<const std::uint32_t> outs = commands->words<std::uint32_t>(out_read);
    out_words_.assign(outs.begin(), outs.end());
    return std::nullopt;
  }

  Result<> upload(Slot slot, const abi::PortInit& init) override {
    TRY(write_uniforms(layout_, port(slot), slot, init, uniforms_));
    for (std::size_t plane = 0; plane < layout_.planes.size(); ++plane) {
      const wgsl::PlaneBind& bind = layout_.planes[plane];
      if (bind.slot != slot || bind.written) continue;
      plane_buffers_[plane] = TRY(
          placed_plane(device_, bind, port(slot), init, upload_buffers_[plane], unsent_[plane]));
    }
    return {};
  }

  Result<> allocate_output(Slot slot, std::size_t sites) override {
    for (const wgsl::UField& field : layout_.uniforms) {
      if (field.slot != slot || field.part != wgsl::UPart::OutCount) continue;
      std::optional<std::uint32_t> word = word_of(Leaf::Int, Sample::integer(sites));
      if (!word) return base::fail("a written field of {} sites is beyond the device", sites);
      set_uniform(field.offset, *word);
    }
    for (std::size_t plane = 0; plane < layout_.planes.size(); ++plane) {
      const wgsl::PlaneBind& bind = layout_.planes[plane];
      if (bind.slot != slot || !bind.written) continue;
      plane_buffers_[plane] = unused_;
      // Only the fields that this kernel hands out share its buffers.
      plane_buffers_[plane] = TRY(free_buffer(device_, output_buffers_[plane],
                                              std::max<std::size_t>(sites, 1) * word_bytes));
    }
    return {};
  }

  const wgsl::OutField* out_field(Slot slot, wgsl::OutPart part, std::size_t position) const {
    for (const wgsl::OutField& field : layout_.outs) {
      if (field.name == port(slot).name && field.part == part && field.position == position) {
        return &field;
      }
    }
    return nullptr;
  }

  bool written_present(Slot slot) const override {
    const wgsl::OutField* field = out_field(slot, wgsl::OutPart::Present, 0);
    return field && out_words_[field->word] != 0;
  }

  Sample written_leaf(Slot slot, std::size_t leaf) const override {
    const PortSlot& written = port(slot);
    for (wgsl::OutPart part : {wgsl::OutPart::Scalar, wgsl::OutPart::Bool, wgsl::OutPart::Comp}) {
      const wgsl::OutField* field = out_field(slot, part, leaf);
      if (!field) continue;
      Sample sample = sample_of(field->leaf, out_words_[field->word]);
      if (written.is_truth() || written.leaf(leaf) == Leaf::Bool) {
        return Sample::boolean(field->leaf == Leaf::Real ? sample.as_real() != 0
                                                         : sample.as_bool());
      }
      return sample;
    }
    base::unreachable("a written single value has an out word for each leaf");
  }

  /// The field stays in its buffers, and a later launch that reads it binds them.
  Value take_field(Slot slot, const IndexSpace& box) override {
    const PortSlot& written = port(slot);
    std::vector<BufferRef> buffers(written.dim());
    for (std::size_t plane = 0; plane < layout_.planes.size(); ++plane) {
      const wgsl::PlaneBind& bind = layout_.planes[plane];
      if (bind.slot == slot && bind.written) buffers[bind.plane] = plane_buffers_[plane];
    }
    auto home =
        std::make_shared<DeviceField>(device_, std::move(buffers), written.leaves, box.count());
    return Value::array(ArrayData::on_device(box.shape, written.fiber, std::move(home), box.start));
  }

  Device& device_;
  std::string text_;
  wgsl::Layout layout_;
  platform::gpu::ShaderRef shader_;
  platform::gpu::PipelineRef pipeline_;
  BufferRef uniform_, status_, out_, heap_, unused_;
  std::size_t heap_words_ = 0;
  std::vector<std::byte> uniforms_;
  std::vector<BufferRef> plane_buffers_;  ///< What each plane of the layout is bound to.
  /// By plane of the layout: the buffer of a plane as read that a field from the host is written
  /// to, and the buffers of a written plane.
  std::vector<BufferRef> upload_buffers_;
  std::vector<std::vector<BufferRef>> output_buffers_;
  /// The samples of a plane as read that the next launch writes to its buffer first.
  std::vector<std::vector<std::uint32_t>> unsent_;
  std::vector<std::uint32_t> out_words_;
  bool stopped_ = false;
};

}  // namespace

Result<> accept(Realization realization, engine::Purpose purpose) {
  if (purpose != engine::Purpose::Step) return base::fail("the device runs only an update's batch");
  return wgsl::accept_step(realization);
}

Result<ChannelKernel> ChannelKernel::compile(platform::gpu::Device& device,
                                             std::shared_ptr<const wgsl::Module> module) {
  if (!module->layout.answer_fiber) return base::fail("the kernel answers no channel");
  ChannelKernel kernel(device, std::move(module));
  const wgsl::Layout& layout = kernel.module_->layout;
  kernel.shader_ = TRY(device.create_shader(kernel.module_->text));
  kernel.pipeline_ = TRY(device.create_compute_pipeline(kernel.shader_, wgsl::entry_point));
  kernel.unused_ = TRY(device.create_buffer(word_bytes));
  kernel.uniform_ = TRY(device.create_buffer(layout.uniform_bytes));
  kernel.status_ = TRY(device.create_buffer(sizeof(wgsl::Status)));
  kernel.out_ =
      TRY(device.create_buffer(std::max<std::size_t>(layout.outs.size(), 1) * word_bytes));
  kernel.heap_words_ = layout.heap_constants.size() + first_scratch_words;
  kernel.heap_ = TRY(device.create_buffer(kernel.heap_words_ * word_bytes));
  kernel.plane_buffers_.resize(layout.planes.size());
  return kernel;
}

Result<ChannelKernel::Answer> ChannelKernel::run(
    std::span<const std::pair<std::string, Value>> inputs, std::size_t sites) {
  const wgsl::Layout& layout = module_->layout;
  const std::size_t leaves = layout.answer_fiber->dim();
  const std::size_t result_words = std::max<std::size_t>(sites, 1) * leaves;
  std::optional<std::uint32_t> result_length =
      word_of(Leaf::Int, Sample::integer(static_cast<std::int64_t>(result_words)));
  if (!result_length) return base::fail("a channel of {} sites is beyond the device", sites);

  std::vector<std::byte> uniforms(layout.uniform_bytes);
  set_word(uniforms, layout.inf_offset, std::bit_cast<std::uint32_t>(INFINITY));
  set_word(uniforms, layout.nan_offset, std::bit_cast<std::uint32_t>(NAN));
  set_word(uniforms, layout.res_len_offset, *result_length);

  // The buffers stay from run to run; each run waits for its own, so the last is done with them.
  std::vector<platform::gpu::Resource> resources(wgsl::result_binding + 1, unused_);
  std::vector<std::pair<BufferRef, std::vector<std::uint32_t>>> planes;
  for (std::size_t index = 0; index < layout.ports.size(); ++index) {
    const PortSlot& given = layout.ports[index];
    auto input = std::ranges::find(inputs, given.name, &std::pair<std::string, Value>::first);
    if (input == inputs.end()) return base::fail("the channel has no value for `{}`", given.name);
    abi::PortInit init = TRY(abi::PortInit::of(given, input->second));
    TRY(write_uniforms(layout, given, Slot(index), init, uniforms));
    for (std::size_t plane = 0; plane < layout.planes.size(); ++plane) {
      const wgsl::PlaneBind& bind = layout.planes[plane];
      if (bind.slot != Slot(index)) continue;
      std::vector<std::uint32_t> words = TRY(plane_words(bind, given, init));
      BufferRef& buffer = plane_buffers_[plane];
      if (!buffer || buffer->bytes() != words.size() * word_bytes) {
        buffer = TRY(device_->create_buffer(words.size() * word_bytes));
      }
      if (bind.binding >= resources.size()) resources.resize(bind.binding + 1, unused_);
      resources[bind.binding] = buffer;
      planes.emplace_back(buffer, std::move(words));
    }
  }
  // The display holds the answers that it draws.
  BufferRef result = TRY(free_buffer(*device_, results_, result_words * word_bytes));
  resources[wgsl::uniform_binding] = uniform_;
  resources[wgsl::status_binding] = status_;
  resources[wgsl::out_binding] = out_;
  resources[wgsl::result_binding] = result;

  // The answer's sites are as many as its value has. Those past one that it never writes keep this
  // mark, which tells one colour for all from one apiece.
  constexpr std::uint32_t unwritten = 0x7fc0'5e75;
  const std::vector<std::uint32_t> marks(result_words, unwritten);
  const std::uint32_t groups =
      layout.spans_workgroups
          ? static_cast<std::uint32_t>(std::clamp<std::size_t>(
                (sites + wgsl::workgroup_size - 1) / wgsl::workgroup_size, 1, 65535))
          : 1;
  while (true) {
    resources[wgsl::heap_binding] = heap_;
    auto bindings = TRY(device_->create_bindings(shader_, resources));
    auto commands = TRY(device_->begin_commands());
    for (const auto& [buffer, words] : planes) {
      commands->write(buffer, 0, std::as_bytes(std::span(words)));
    }
    commands->write(uniform_, 0, std::as_bytes(std::span(uniforms)));
    commands->write(heap_, 0, std::as_bytes(std::span(layout.heap_constants)));
    wgsl::Status status{};
    status.tail = static_cast<std::int32_t>(heap_words_);
    commands->write(status_, 0, std::as_bytes(std::span(&status, 1)));
    commands->zero(out_, 0, out_->bytes());
    commands->write(result, 0, std::as_bytes(std::span(marks)));
    commands->dispatch(pipeline_, bindings, groups);
    platform::gpu::Readback status_read = commands->read(status_, 0, sizeof status);
    platform::gpu::Readback out_read = commands->read(out_, 0, out_->bytes());
    std::optional<platform::gpu::Readback> second_site;
    if (sites > 1) second_site = commands->read(result, leaves * word_bytes, leaves * word_bytes);
    TRY(commands->submit());
    TRY(commands->wait());

    std::memcpy(&status, commands->bytes(status_read).data(), sizeof status);
    if (std::optional<wgsl::FailureRecord> first = first_failure(status)) {
      std::size_t most = device_->info().max_buffer_bytes / word_bytes;
      if (first->code == lower::out_of_memory_code && heap_words_ < most) {
        heap_words_ = std::min(most, std::max<std::size_t>(first->ord, 2 * heap_words_));
        heap_ = TRY(device_->create_buffer(heap_words_ * word_bytes));
        continue;
      }
      if (first->code == wgsl::result_too_short_code) {
        return base::fail("the channel answers more colours than there are positions");
      }
      return base::Failure(lower::reported_sentence(first->code, layout.refusals) +
                           site_of(*first));
    }
    std::span<const std::uint32_t> outs = commands->words<std::uint32_t>(out_read);
    for (const wgsl::OutField& field : layout.outs) {
      if (field.name == wgsl::answer_tag && field.part == wgsl::OutPart::Present &&
          outs[field.word] == 0) {
        return base::fail("the channel answers none");
      }
    }
    bool one_for_all =
        second_site && std::ranges::all_of(commands->words<std::uint32_t>(*second_site),
                                           [](std::uint32_t word) { return word == unwritten; });
    return Answer{result, one_for_all ? 1 : std::max<std::size_t>(sites, 1)};
  }
}

Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit) {
  wgsl::Module module = TRY(wgsl::emit_step(unit));
  Device* device = TRY(platform::gpu::open_device());
  auto kernel = std::make_unique<DeviceKernel>(unit, *device, std::move(module));
  TRY(kernel->compile());
  return kernel;
}

}  // namespace sorvel_jit::gpu
