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

/// What a channel's result holds at the sites that the channel never writes.
constexpr std::uint32_t unwritten = 0x7fc0'5e75;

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
  DeviceKernel(const lower::Unit& unit, Device& device, wgsl::Module module, Frame frame)
      : Kernel(unit),
        device_(device),
        code_bytes_(module.text.size()),
        layout_(std::move(module.layout)),
        frame_(std::move(frame)),
        uniforms_(layout_.uniform_bytes),
        plane_buffers_(layout_.planes.size(), frame_.unused()),
        upload_buffers_(layout_.planes.size()),
        output_buffers_(layout_.planes.size()),
        unsent_(layout_.planes.size()) {
    set_uniform(layout_.inf_offset, std::bit_cast<std::uint32_t>(INFINITY));
    set_uniform(layout_.nan_offset, std::bit_cast<std::uint32_t>(NAN));
    set_uniform(layout_.res_len_offset, 0);
  }

  Result<engine::Ending, engine::Failure> run() override {
    while (true) {
      Result<std::optional<wgsl::FailureRecord>> launched = launch();
      if (!launched) return std::unexpected(engine::Failure{launched.error(), true});
      if (!*launched) break;
      const wgsl::FailureRecord& record = **launched;
      Result<bool> grown = frame_.grow_heap(record);
      if (!grown) return std::unexpected(engine::Failure{grown.error(), true});
      if (*grown) continue;
      engine::Failure failed = failure(record.code);
      failed.text = failure_sentence(record, layout_.refusals);
      return std::unexpected(std::move(failed));
    }
    return stopped_ ? engine::Ending::GuardFalse : engine::Ending::Completed;
  }

  Value take_answer() override { return Value::none(); }

  std::size_t bytes() const override { return code_bytes_; }

  std::optional<std::string> backend_name() const override { return device_.info().backend; }

 private:
  void set_uniform(std::uint32_t offset, std::uint32_t word) { set_word(uniforms_, offset, word); }

  /// One launch. A failure record when a site failed, and none when the run completed or its
  /// guard was false.
  Result<std::optional<wgsl::FailureRecord>> launch() {
    std::vector<platform::gpu::Resource> resources;
    for (std::size_t plane = 0; plane < layout_.planes.size(); ++plane) {
      frame_.place(resources, layout_.planes[plane].binding, plane_buffers_[plane]);
    }
    auto commands = TRY(device_.begin_commands());
    for (std::size_t plane = 0; plane < unsent_.size(); ++plane) {
      if (unsent_[plane].empty()) continue;
      commands->write(plane_buffers_[plane], 0, std::as_bytes(std::span(unsent_[plane])));
    }
    // A batch is one workgroup: its parallel loops stride by the workgroup's invocations, and its
    // reductions meet at workgroup barriers.
    Frame::Reads reads =
        TRY(frame_.launch(*commands, std::move(resources), 1, std::as_bytes(std::span(uniforms_))));
    for (std::vector<std::uint32_t>& words : unsent_) words.clear();
    TRY(commands->submit());
    TRY(commands->wait());

    wgsl::Status status = Frame::status(*commands, reads);
    if (std::optional<wgsl::FailureRecord> first = first_failure(status)) return first;
    stopped_ = status.stop == 1;
    std::span<const std::uint32_t> outs = commands->words<std::uint32_t>(reads.out);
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
      plane_buffers_[plane] = frame_.unused();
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
  std::size_t code_bytes_;
  wgsl::Layout layout_;
  Frame frame_;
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
  Frame frame = TRY(Frame::create(device, module->layout, module->text));
  ChannelKernel kernel(device, std::move(module), std::move(frame));
  kernel.plane_buffers_.resize(kernel.module_->layout.planes.size());
  kernel.placed_.resize(kernel.module_->layout.ports.size());
  return kernel;
}

Result<ChannelKernel::Answer> ChannelKernel::run(
    std::span<const std::pair<std::string, Value>> inputs,
    base::FunctionRef<bool(std::size_t)> changed, std::size_t sites) {
  const wgsl::Layout& layout = module_->layout;
  const std::size_t result_words = std::max<std::size_t>(sites, 1) * layout.answer_fiber->dim();
  std::optional<std::uint32_t> result_length =
      word_of(Leaf::Int, Sample::integer(static_cast<std::int64_t>(result_words)));
  if (!result_length) return base::fail("a channel of {} sites is beyond the device", sites);

  Bound bound = TRY(bind(inputs, changed, *result_length));
  // The display holds the answers that it draws.
  BufferRef result = TRY(free_buffer(*device_, results_, result_words * word_bytes));
  frame_.place(bound.resources, wgsl::result_binding, result);
  while (true) {
    Launched launched = TRY(launch(bound, result, sites));
    for (std::size_t port : bound.placing) placed_[port] = true;
    wgsl::Status status = Frame::status(*launched.commands, launched.reads);
    if (std::optional<wgsl::FailureRecord> first = first_failure(status)) {
      if (TRY(frame_.grow_heap(*first))) continue;
      if (first->code == wgsl::result_too_short_code) {
        return base::fail("the channel answers more colours than there are positions");
      }
      const std::string text = failure_text(*first, layout.refusals);
      if (!names_site(*first)) return base::fail("the launch failed — {}", text);
      return base::fail("the launch failed — {} at site ordinal {} ({} failing site(s) seen)", text,
                        first->ord, first->count);
    }
    return adopt(launched, std::move(result), sites);
  }
}

Result<ChannelKernel::Bound> ChannelKernel::bind(
    std::span<const std::pair<std::string, Value>> inputs,
    base::FunctionRef<bool(std::size_t)> changed, std::uint32_t result_length) {
  const wgsl::Layout& layout = module_->layout;
  Bound bound;
  bound.uniforms.resize(layout.uniform_bytes);
  set_word(bound.uniforms, layout.inf_offset, std::bit_cast<std::uint32_t>(INFINITY));
  set_word(bound.uniforms, layout.nan_offset, std::bit_cast<std::uint32_t>(NAN));
  set_word(bound.uniforms, layout.res_len_offset, result_length);
  // The buffers stay from run to run; each run waits for its own, so the last is done with them.
  for (std::size_t index = 0; index < layout.ports.size(); ++index) {
    const PortSlot& given = layout.ports[index];
    auto input = std::ranges::find(inputs, given.name, &std::pair<std::string, Value>::first);
    if (input == inputs.end()) return base::fail("the channel has no value for `{}`", given.name);
    abi::PortInit init = TRY(abi::PortInit::of(given, input->second));
    TRY(write_uniforms(layout, given, Slot(index), init, bound.uniforms));
    const bool places = !placed_[index] || changed(input - inputs.begin());
    if (places) {
      placed_[index] = false;
      bound.placing.push_back(index);
    }
    for (std::size_t plane = 0; plane < layout.planes.size(); ++plane) {
      const wgsl::PlaneBind& bind = layout.planes[plane];
      if (bind.slot != Slot(index)) continue;
      BufferRef& buffer = plane_buffers_[plane];
      if (places) {
        std::vector<std::uint32_t> words = TRY(plane_words(bind, given, init));
        if (!buffer || buffer->bytes() != words.size() * word_bytes) {
          buffer = TRY(device_->create_buffer(words.size() * word_bytes));
        }
        bound.planes.emplace_back(buffer, std::move(words));
      }
      frame_.place(bound.resources, bind.binding, buffer);
    }
  }
  return bound;
}

Result<ChannelKernel::Launched> ChannelKernel::launch(const Bound& bound, const BufferRef& result,
                                                      std::size_t sites) const {
  const std::size_t leaves = module_->layout.answer_fiber->dim();
  auto commands = TRY(device_->begin_commands());
  for (const auto& [buffer, words] : bound.planes) {
    commands->write(buffer, 0, std::as_bytes(std::span(words)));
  }
  // The answer's sites are as many as its value has. Those past one that it never writes keep the
  // mark, which tells one colour for all from one apiece.
  const std::vector<std::uint32_t> marks(result->bytes() / word_bytes, unwritten);
  commands->write(result, 0, std::as_bytes(std::span(marks)));
  const std::uint32_t groups =
      module_->layout.spans_workgroups
          ? static_cast<std::uint32_t>(std::clamp<std::size_t>(
                (sites + wgsl::workgroup_size - 1) / wgsl::workgroup_size, 1, 65535))
          : 1;
  Frame::Reads reads = TRY(
      frame_.launch(*commands, bound.resources, groups, std::as_bytes(std::span(bound.uniforms))));
  std::optional<platform::gpu::Readback> second_site;
  if (sites > 1) second_site = commands->read(result, leaves * word_bytes, leaves * word_bytes);
  TRY(commands->submit());
  TRY(commands->wait());
  return Launched{std::move(commands), reads, second_site};
}

Result<ChannelKernel::Answer> ChannelKernel::adopt(const Launched& launched, BufferRef result,
                                                   std::size_t sites) const {
  std::span<const std::uint32_t> outs = launched.commands->words<std::uint32_t>(launched.reads.out);
  for (const wgsl::OutField& field : module_->layout.outs) {
    if (field.name == wgsl::answer_tag && field.part == wgsl::OutPart::Present &&
        outs[field.word] == 0) {
      return base::fail("the channel answers none");
    }
  }
  bool one_for_all =
      launched.second_site &&
      std::ranges::all_of(launched.commands->words<std::uint32_t>(*launched.second_site),
                          [](std::uint32_t word) { return word == unwritten; });
  return Answer{std::move(result), one_for_all ? 1 : std::max<std::size_t>(sites, 1)};
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the signature of every engine's build
Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit) {
  wgsl::Module module = TRY(wgsl::emit_step(unit));
  Device* device = TRY(platform::gpu::open_device());
  Frame frame = TRY(Frame::create(*device, module.layout, module.text));
  return std::make_unique<DeviceKernel>(unit, *device, std::move(module), std::move(frame));
}

}  // namespace sorvel_jit::gpu
