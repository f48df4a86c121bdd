#include "tests/backends/engines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/gpu/device.h"
#include "sorvel/kernel/bytecode/compiler.h"
#include "sorvel/kernel/bytecode/machine.h"
#include "sorvel/kernel/c/emit.h"
#include "sorvel/kernel/c/literals.h"
#include "sorvel/kernel/c/names.h"
#include "sorvel/kernel/wgsl/emit.h"
#include "tests/support/c_compiler.h"

namespace sorvel::kernel::lower {
namespace {

using value::Leaf;
using value::Plane;
using value::Sample;

std::string shown(Sample sample) {
  if (sample.leaf() != Leaf::Real) return base::format("{} ", sample.as_int());
  return std::isnan(sample.as_real()) ? "nan " : base::format("{:.17g} ", sample.as_real());
}

std::string shown(const Plane& plane) {
  std::string text;
  for (std::size_t i = 0; i < plane.size(); ++i) text += shown(plane.sample(i));
  return text;
}

constexpr std::string_view c_main = R"(
static inline void show_real(double x) { if (isnan(x)) printf("nan "); else printf("%.17g ", x); }
static inline void show_int(int64_t n) { printf("%lld ", (long long)n); }
#define SHOW(x) _Generic((x), double: show_real, float: show_real, default: show_int)(x)
int main(void) {
  $u_state s;
  memset(&s, 0, sizeof s);
)";

std::string c_literal(Sample sample) {
  return sample.leaf() == Leaf::Real ? c::c_lit(sample.as_real(), spec::Width::F64)
                                     : c::c_int(sample.as_int());
}

std::string c_fill(const PortSlot& port, const PortInput& input, const c::PortMembers& members,
                   const c::Names& names) {
  std::string text;
  for (std::size_t j = 0; j < members.out_planes.size(); ++j) {
    base::append(text, "s.{} = ({}[{}]){{0}}; s.{} = {};\n", members.out_planes[j],
                 names.plane_type(port.leaf(j)), input.out_sites, members.out_count,
                 input.out_sites);
  }
  if (!input.value) return text;
  if (!members.tag.empty()) base::append(text, "s.{} = 1;\n", members.tag);
  if (port.is_field()) base::append(text, "s.{} = {};\n", members.count, input.value->count());
  for (std::size_t axis = 0; port.boxed && axis < port.rank; ++axis) {
    base::append(text, "s.{1}[{0}] = {2}; s.{3}[{0}] = {4};\n", axis, members.start,
                 input.value->start_at(axis), members.extent, input.value->shape()[axis]);
  }
  for (std::size_t j = 0; j < port.dim(); ++j) {
    std::string samples;
    for (std::size_t i = 0; i < input.value->count(); ++i) {
      samples += c_literal(input.value->plane(j).sample(i)) + ",";
    }
    base::append(text, "s.{} = ({}[]){{{}}}{};\n", members.leaves[j],
                 names.plane_type(port.leaf(j)), samples, port.is_field() ? "" : "[0]");
  }
  return text;
}

std::string c_call_step(const Unit& unit, const c::Names& names, bool has_scratch) {
  std::string text = names.fill(has_scratch ? "s.scratch = malloc(s.scratch_n = $u_scratch(&s));"
                                              "int fired = $u_step(&s); free(s.scratch);\n"
                                            : "int fired = $u_step(&s);\n");
  text += "if (!fired) return printf(\"guard false\"), 0;\n";
  for (std::size_t slot = 0; slot < unit.ports.size(); ++slot) {
    const c::PortMembers& members = names.members[slot];
    if (!unit.ports[slot].written) continue;
    if (!members.out_tag.empty()) {
      base::append(text, "if (!s.{}) printf(\"none \"); else ", members.out_tag);
    }
    text += "{";
    for (std::size_t j = 0; j < members.leaves.size(); ++j) {
      text += !unit.ports[slot].is_field()
                  ? base::format("SHOW(s.{});", members.leaves[j])
                  : base::format("for (int i = 0; i < s.{}; i++) {{ SHOW(s.{}[i]); }}",
                                 members.out_count, members.out_planes[j]);
    }
    text += "}\n";
  }
  return text;
}

std::string c_call_cone(const Unit& unit, const c::Names& names, bool of_ints) {
  std::string_view present = unit.present ? ", &present" : "";
  if (std::holds_alternative<val::Num>(*unit.answer)) {
    if (!unit.present) return base::format("SHOW({}(&s));\n", names.prefix);
    return base::format("int present; SHOW({}(&s, &present));\n", names.prefix);
  }
  return base::format(
      "int present = 1; {0} *out; int64_t box[8], n = {1}(&s, &out, box{2});\n"
      "if (!present) return free(out), printf(\"none\"), 0;\n"
      "for (int i = 0; i < n * {1}_comps; i++) SHOW(out[i]);\n"
      "if ({1}_rank != 0) printf(\"@ \");\n"
      "for (int i = 0; i < 2 * {1}_rank; i++) SHOW(box[i]);\n"
      "free(out);\n",
      of_ints ? "int64_t" : names.real, names.prefix, present);
}

std::uint32_t word_of(Sample sample, Leaf leaf) {
  return leaf == Leaf::Real ? std::bit_cast<std::uint32_t>(sample.as<float>()) : sample.as_int();
}

std::string shown(std::uint32_t word, Leaf leaf) {
  return shown(leaf == Leaf::Real ? Sample::real(std::bit_cast<float>(word))
                                  : Sample::integer(static_cast<std::int32_t>(word)));
}

Sample uniform_value(const wgsl::UField& field, const PortInput& input) {
  if (field.part == wgsl::UPart::OutCount) return Sample::integer(input.out_sites);
  if (!input.value) return {};
  switch (field.part) {
    case wgsl::UPart::Count: return Sample::integer(input.value->count());
    case wgsl::UPart::Start: return Sample::integer(input.value->start_at(field.position));
    case wgsl::UPart::Ext: return Sample::integer(input.value->shape()[field.position]);
    case wgsl::UPart::Present: return Sample::boolean(true);
    case wgsl::UPart::Scalar:
    case wgsl::UPart::Bool:
    case wgsl::UPart::Comp:
    case wgsl::UPart::OutCount: break;
  }
  return input.value->plane(field.position).sample(0);
}

using Words = std::vector<std::uint32_t>;

/// What each binding holds before the launch.
std::vector<Words> initial_buffers(const wgsl::Layout& layout, const std::vector<PortInput>& inputs,
                                   std::size_t result_words) {
  constexpr std::uint32_t heap_words = 1 << 16;
  std::vector<Words> buffers{Words(layout.uniform_bytes / 4), Words(sizeof(wgsl::Status) / 4),
                             layout.heap_constants, Words(layout.outs.size())};
  Words& uniforms = buffers[wgsl::uniform_binding];
  for (const wgsl::UField& field : layout.uniforms) {
    uniforms[field.offset / 4] =
        word_of(uniform_value(field, inputs[field.slot.index]), field.leaf);
  }
  uniforms[layout.inf_offset / 4] = std::bit_cast<std::uint32_t>(INFINITY);
  uniforms[layout.nan_offset / 4] = std::bit_cast<std::uint32_t>(NAN);
  uniforms[layout.res_len_offset / 4] = result_words;
  buffers[wgsl::status_binding][0] = heap_words;
  buffers[wgsl::heap_binding].resize(heap_words);
  if (layout.answer_fiber) buffers.emplace_back(result_words);
  for (const wgsl::PlaneBind& bind : layout.planes) {
    const PortInput& input = inputs[bind.slot.index];
    Words& words = buffers.emplace_back(bind.written ? input.out_sites : 0);
    for (std::size_t i = 0; !bind.written && input.value && i < input.value->count(); ++i) {
      words.push_back(word_of(input.value->plane(bind.plane).sample(i), bind.leaf));
    }
  }
  return buffers;
}

/// Replaces the contents of each buffer by what the shader leaves in it.
Result<> launch(const wgsl::Module& module, std::vector<Words>& buffers) {
  namespace gpu = platform::gpu;
  gpu::Device* device = TRY(gpu::open_device());
  gpu::ShaderRef shader = TRY(device->create_shader(module.text));
  auto commands = TRY(device->begin_commands());
  std::vector<gpu::Resource> resources;
  for (const Words& words : buffers) {
    gpu::BufferRef buffer = TRY(device->create_buffer(4 * words.size()));
    if (!words.empty()) commands->write(buffer, 0, std::as_bytes(std::span(words)));
    resources.push_back(buffer);
  }
  gpu::PipelineRef pipeline = TRY(device->create_compute_pipeline(shader, wgsl::entry_point));
  commands->dispatch(pipeline, TRY(device->create_bindings(shader, resources)),
                     module.layout.spans_workgroups ? 3 : 1);
  std::vector<gpu::Readback> readbacks;
  for (const gpu::Resource& resource : resources) {
    const auto& buffer = std::get<gpu::BufferRef>(resource);
    readbacks.push_back(commands->read(buffer, 0, buffer->bytes()));
  }
  TRY(commands->wait());
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    std::copy_n(commands->words<std::uint32_t>(readbacks[i]).begin(), buffers[i].size(),
                buffers[i].begin());
  }
  return {};
}

std::string shown_port(const wgsl::Layout& layout, const std::vector<Words>& buffers,
                       std::string_view name) {
  std::string text;
  for (const wgsl::OutField& out : layout.outs) {
    std::uint32_t word = buffers[wgsl::out_binding][out.word];
    if (out.name != name) continue;
    if (out.part != wgsl::OutPart::Present) text += shown(word, out.leaf);
    if (out.part == wgsl::OutPart::Present && !word) return "none ";
  }
  for (const wgsl::PlaneBind& bind : layout.planes) {
    if (bind.name != name || !bind.written) continue;
    for (std::uint32_t word : buffers[bind.binding]) text += shown(word, bind.leaf);
  }
  return text;
}

/// Binds each slot's input, and gives each written field buffers of zeros, which it answers, or
/// the planes of the slot that it takes.
std::vector<value::Planes> bind_inputs(bytecode::Machine& machine, const bytecode::Program& program,
                                       const std::vector<PortInput>& inputs) {
  std::vector<value::Planes> outputs(program.ports.size());
  for (std::size_t slot = 0; slot < program.ports.size(); ++slot) {
    const PortSlot& port = program.ports[slot];
    const PortInput& input = inputs[slot];
    if (input.value) machine.bind(Slot(slot), *input.value);
    if (!port.written || !port.is_field()) continue;
    // The host commits to it, as it is, what the slot that it takes was given.
    if (port.takes) {
      outputs[slot] = inputs[port.takes->index].value->planes();
      continue;
    }
    for (Leaf leaf : port.leaves) {
      outputs[slot].push_back(
          Plane::zeros(value::plane_kind(leaf, program.width), input.out_sites));
    }
    machine.bind_output(Slot(slot), outputs[slot]);
  }
  return outputs;
}

}  // namespace

std::string shown(const value::ArrayData& answer) {
  std::string text;
  for (std::size_t site = 0; site < answer.count(); ++site) {
    for (const Plane& plane : answer.planes()) text += shown(plane.sample(site));
  }
  if (answer.rank() > 0) text += "@ ";
  for (std::size_t axis = 0; axis < answer.rank(); ++axis) {
    base::append(text, "{} ", answer.start_at(axis));
  }
  for (std::size_t extent : answer.shape()) base::append(text, "{} ", extent);
  return text;
}

std::string on_bytecode(const Unit& unit, const std::vector<PortInput>& inputs) {
  auto program = bytecode::compile(unit).value();
  bytecode::Machine machine(program);
  std::vector<value::Planes> outputs = bind_inputs(machine, program, inputs);

  // The outcome is that of a second run, which must not see what the first left behind.
  std::ignore = machine.run();
  auto ending = machine.run();
  if (!ending) return program.sentence(ending.error());
  if (*ending == bytecode::Ending::GuardFalse) return "guard false";
  std::string text;
  if (program.answer_fiber) {
    std::optional<value::ArrayData> answer = machine.take_answer();
    text = answer ? shown(*answer) : "none";
  }
  for (std::size_t slot = 0; slot < program.ports.size(); ++slot) {
    const PortSlot& port = program.ports[slot];
    if (port.written && !machine.written_present(Slot(slot))) text += "none ";
    if (!port.written || !machine.written_present(Slot(slot))) continue;
    for (std::size_t j = 0; j < port.dim(); ++j) {
      text += port.is_field() ? shown(outputs[slot][j]) : shown(machine.written(Slot(slot), j));
    }
  }
  return std::string(base::trim(text));
}

std::uint64_t bytecode_instructions(const Unit& unit, const std::vector<PortInput>& inputs) {
  auto program = bytecode::compile(unit).value();
  bytecode::Machine machine(program);
  std::vector<value::Planes> outputs = bind_inputs(machine, program, inputs);
  EXPECT_EQ(machine.run(), bytecode::Ending::Completed);
  return machine.instructions();
}

std::string in_c(const Unit& unit, const std::vector<PortInput>& inputs) {
  c::Names names(unit);
  std::string source = (unit.answer ? c::emit(unit) : c::emit_step(unit)).value();
  std::string call = unit.answer ? c_call_cone(unit, names, source.contains("int64_t **out"))
                                 : c_call_step(unit, names, source.contains("void *scratch;"));
  source += names.fill(c_main);
  for (std::size_t slot = 0; slot < unit.ports.size(); ++slot) {
    source += c_fill(unit.ports[slot], inputs[slot], names.members[slot], names);
  }
  test::Outcome outcome = test::compile_and_run_c(source + call + "}\n");
  std::string_view text = outcome.status == 0 ? outcome.out : outcome.err;
  if (text.starts_with(names.prefix + ": ")) text.remove_prefix(names.prefix.size() + 2);
  return std::string(base::trim(text));
}

std::string on_device(const Unit& unit, const std::vector<PortInput>& inputs,
                      std::size_t result_words) {
  wgsl::Module module = (unit.answer ? wgsl::emit_channel(unit) : wgsl::emit_step(unit)).value();
  const wgsl::Layout& layout = module.layout;
  std::vector<Words> buffers = initial_buffers(layout, inputs, result_words);
  if (Result<> launched = launch(module, buffers); !launched) return launched.error();

  const auto& status = *reinterpret_cast<const wgsl::Status*>(buffers[wgsl::status_binding].data());
  const auto* first = std::ranges::min_element(status.records, {}, [](wgsl::FailureRecord record) {
    return std::tuple(record.code == 0, record.phase, record.ord);
  });
  if (first->code != 0) return reported_sentence(first->code, layout.refusals);
  if (status.stop) return "guard false";
  std::string text;
  if (unit.present && !buffers[wgsl::out_binding].back()) return "none";
  if (unit.answer) {
    for (std::uint32_t word : buffers[wgsl::result_binding]) text += shown(word, Leaf::Real);
  }
  for (const PortSlot& port : unit.ports) text += shown_port(layout, buffers, port.name);
  return std::string(base::trim(text));
}

}  // namespace sorvel::kernel::lower
