#include "vistrel/mesh3d/pass.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/checked.h"
#include "base/format.h"
#include "vistrel/log.h"

namespace vistrel::mesh3d {

extern const std::string_view mesh_wgsl;

namespace {

/// How long a cloud or a display channel stays on the device without being drawn.
constexpr std::uint64_t ticks_kept = 240;

constexpr std::uint32_t quad_corners = 4;

/// By `MeshPass::Primitive`. What is blended in depth order writes no depth.
constexpr gpu::RenderState render_states[] = {
    {"vs_face", "fs_face", gpu::Topology::Triangles, gpu::DepthTest::Less, true},
    {"vs_edge", "fs_edge", gpu::Topology::Lines, gpu::DepthTest::LessOrEqual, true},
    {"vs_plain_face", "fs_plain_face", gpu::Topology::Triangles, gpu::DepthTest::Less, true},
    {"vs_plain_edge", "fs_plain_edge", gpu::Topology::Lines, gpu::DepthTest::LessOrEqual, true},
    {"vs_cloud", "fs_point", gpu::Topology::TriangleStrip, gpu::DepthTest::LessOrEqual, false},
    {"vs_stream", "fs_stream", gpu::Topology::TriangleStrip, gpu::DepthTest::LessOrEqual, false},
};

/// Nothing when no pixel of `scissor` lies in the frame.
std::optional<gpu::Scissor> visible_part(const mesh::Scissor& scissor, gpu::Size frame) {
  if (scissor.x >= frame.width || scissor.y >= frame.height) return std::nullopt;
  if (scissor.width == 0 || scissor.height == 0) return std::nullopt;
  return gpu::Scissor{scissor.x, scissor.y, std::min(scissor.width, frame.width - scissor.x),
                      std::min(scissor.height, frame.height - scissor.y)};
}

bool has_deferred_colors(const mesh::CloudBufs& cloud) {
  return std::ranges::any_of(cloud.parts, [](const mesh::CloudPart& part) {
    return std::holds_alternative<value::Deferred>(part.color);
  });
}

}  // namespace

/// The shader's `Parameters`, which says what each is for.
struct MeshPass::Parameters {
  mesh::Matrix mvp{};
  std::uint32_t nvals = 1, pervertex = 0, dim = 3, logx = 0, logy = 0;
  float fbw = 0, fbh = 0, scale = 0;
  std::uint32_t ncloud = 0, nsize = 1, cm = 1, cs = 0;
  std::array<float, 4> nudge{};
};

/// The shader's tables. One that an item does not read still needs a buffer.
struct MeshPass::Inputs {
  Anchors anchors;
  gpu::BufferRef index;
  Colors colors;
  gpu::BufferRef stream, sizes;
};

std::vector<std::string> MeshPass::draw(gpu::CommandList& commands, const gpu::ImageRef& color,
                                        const gpu::ImageRef& depth, const mesh::Jobs& jobs) {
  const Recorder recorder{device_, commands};
  const gpu::Size frame = color->size();
  std::vector<std::string> refusals;
  std::size_t item = 0;

  for (const mesh::MeshGroup& group : jobs) {
    if (group.empty()) continue;
    const std::uint64_t oldest_kept = base::saturating_sub(++tick_, ticks_kept);
    residencies_.forget_before(oldest_kept);
    std::erase_if(channel_states_,
                  [&](const auto& entry) { return entry.second.last < oldest_kept; });

    std::vector<gpu::Draw> draws;
    auto take = [&](Prepared prepared) {
      if (!prepared) {
        refusals.push_back(std::move(prepared).error());
      } else if (*prepared) {
        draws.push_back(std::move(**prepared));
      }
    };
    for (const mesh::MeshDraw& faces : group.faces) {
      take(prepare_mesh(recorder, item++, faces, Primitive::Face, frame));
    }
    for (const mesh::MeshDraw& edges : group.edges) {
      take(prepare_mesh(recorder, item++, edges, Primitive::Edge, frame));
    }
    for (const mesh::Stream& stream : group.clouds) {
      take(prepare_stream(recorder, item++, stream, frame));
    }
    // Each call clears the depths, so one canvas never hides another that comes after it.
    if (!draws.empty()) commands.draw(color, depth, draws);
  }
  return refusals;
}

MeshPass::Prepared MeshPass::prepare_mesh(const Recorder& recorder, std::size_t item,
                                          const mesh::MeshDraw& draw, Primitive primitive,
                                          gpu::Size frame) {
  const auto& [job, buffers] = draw;
  const std::optional<gpu::Scissor> scissor = visible_part(job.scissor, frame);
  if (job.prims == 0 || !scissor) return std::nullopt;

  const std::size_t arity = primitive == Primitive::Face ? 3 : 2;
  if (!job.per_vertex && (primitive == Primitive::Edge || job.dim == 2)) {
    primitive = primitive == Primitive::Face ? Primitive::PlainFace : Primitive::PlainEdge;
  }
  Slot& slot = ensure_slot(item);
  Inputs inputs;
  inputs.anchors = TRY(slot.sites.name_anchors(recorder, buffers.verts, job.dim));
  inputs.index = TRY(slot.index.name(recorder, buffers.indexes, 0, value::Leaf::Int));
  inputs.stream = inputs.sizes = inputs.index;
  // A mesh keeps its own colours, should its channel fail.
  std::optional<Colors> computed;
  if (buffers.display) computed = resident(*buffers.display, buffers.color->count(), false);
  inputs.colors = computed ? *computed : TRY(slot.sites.name_colors(recorder, buffers.color));

  Parameters params{.mvp = job.mvp,
                    .pervertex = job.per_vertex,
                    .dim = job.dim,
                    .logx = job.log_x,
                    .logy = job.log_y};
  std::ranges::copy(job.lift, params.nudge.begin());

  gpu::Draw bound = TRY(bind(recorder, slot, primitive, inputs, params));
  bound.indexes = inputs.index;
  bound.vertices = job.prims * arity;
  bound.scissor = *scissor;
  return bound;
}

MeshPass::Prepared MeshPass::prepare_stream(const Recorder& recorder, std::size_t item,
                                            const mesh::Stream& stream, gpu::Size frame) {
  const auto& [job, cloud, strokes] = stream;
  const std::size_t points = cloud.points();
  const std::size_t instances = points + strokes.strokes.size();
  const std::optional<gpu::Scissor> scissor = visible_part(job.scissor, frame);
  if (instances == 0 || !scissor) return std::nullopt;

  Slot& slot = ensure_slot(item);
  const bool display_only = has_deferred_colors(cloud);
  const mesh::ChannelRef& display = cloud.parts.size() == 1 ? cloud.parts[0].display : nullptr;
  std::optional<Colors> computed;
  if (display) computed = resident(*display, points, display_only);
  if (!computed && display_only) return std::nullopt;
  const CloudTables tables = TRY(residencies_.tables(recorder, item, cloud, !computed, tick_));
  Inputs inputs{
      .anchors = tables.anchors, .colors = computed.value_or(tables.colors), .sizes = tables.sizes};
  std::vector<float> segment = strokes.segment();
  inputs.stream = TRY(slot.segment.write(recorder, segment));

  std::vector<value::ArrayRef> places;
  std::ranges::transform(cloud.parts, std::back_inserter(places), &mesh::CloudPart::at);
  const Slot::Ordered* ordered = slot.ordered ? &*slot.ordered : nullptr;
  auto same_field = [](const value::ArrayRef& a, const value::ArrayRef& b) {
    return a.get() == b.get();
  };
  if (!ordered || !std::ranges::equal(ordered->places, places, same_field) ||
      ordered->segment != segment || ordered->toward != job.toward) {
    slot.ordered.reset();
    if (!sort_) sort_ = TRY(SortPipelines::create(device_));
    const Unsorted unsorted{tables.anchors, points, inputs.stream, strokes.strokes.size(),
                            job.toward};
    gpu::BufferRef index = TRY(sort_->sort(recorder, slot.sort, unsorted));
    slot.ordered = Slot::Ordered{std::move(places), std::move(segment), job.toward, index};
  }
  inputs.index = slot.ordered->index;

  Parameters params{.mvp = job.mvp,
                    .fbw = static_cast<float>(frame.width),
                    .fbh = static_cast<float>(frame.height),
                    .scale = static_cast<float>(job.scale),
                    .ncloud = static_cast<std::uint32_t>(points),
                    .nsize = std::max(tables.size_count, 1u)};
  for (std::size_t axis = 0; axis < 3; ++axis) params.nudge[axis] = strokes.lift * job.toward[axis];

  const Primitive primitive = strokes.strokes.empty() ? Primitive::Point : Primitive::Glyph;
  gpu::Draw bound = TRY(bind(recorder, slot, primitive, inputs, params));
  bound.vertices = quad_corners;
  bound.instances = instances;
  bound.scissor = *scissor;
  return bound;
}

Result<gpu::Draw> MeshPass::bind(const Recorder& recorder, Slot& slot, Primitive primitive,
                                 const Inputs& inputs, Parameters params) {
  static_assert(sizeof params == 128);
  params.nvals = std::max(inputs.colors.sites, 1u);
  if (inputs.colors.interleaved) {
    params.cm = 4;
    params.cs = 1;
  }
  if (!slot.uniform) slot.uniform = TRY(device_.create_buffer(sizeof params));
  recorder.commands.write(slot.uniform, 0, std::as_bytes(std::span(&params, 1)));

  const auto& [x, y, z] = inputs.anchors;
  const auto& [red, green, blue, alpha] = inputs.colors.planes;
  gpu::Draw draw;
  draw.pipeline = TRY(pipeline(primitive));
  draw.bindings = TRY(slot.bindings.bind(
      device_, shader_,
      {slot.uniform, x, y, z, inputs.index, red, green, blue, alpha, inputs.stream, inputs.sizes}));
  return draw;
}

std::optional<Colors> MeshPass::resident(const mesh::Channel& channel, std::size_t sites,
                                         bool display_only) {
  ChannelState& state = channel_states_[channel.module.get()];
  if (!state.module) state.module = channel.module;
  state.last = tick_;
  if (state.failed) return std::nullopt;
  auto fail = [&](std::string_view why) {
    state.failed = true;
    const std::string& name = channel.module->name;
    if (!display_only) {
      log::record(log::Level::Info,
                  base::format("channel `{}`: {}; the CPU colors stand", name, why));
      return std::nullopt;
    }
    std::string message = base::format(
        "channel `{}`: {}; the element's colors are the display's to compute and stand nowhere "
        "else, so the next build computes them on the CPU",
        name, why);
    log::record(log::Level::Info, message);
    channel.failure->state(std::move(message));
    return std::nullopt;
  };

  if (!state.compiled) {
    Result<sorvel_jit::gpu::ChannelKernel> compiled =
        sorvel_jit::gpu::ChannelKernel::compile(device_, channel.module);
    if (!compiled) return fail(base::format("the shader did not compile — {}", compiled.error()));
    if (channel.module->layout.answer_fiber->dim() != 4) return fail("its answer is no colour");
    state.compiled = *std::move(compiled);
  }
  // By input: whether it differs from the one that the last launch placed.
  std::vector<bool> changed(channel.inputs.size(), true);
  if (state.inputs.size() == changed.size()) {
    for (std::size_t input = 0; input < changed.size(); ++input) {
      const auto& [name, value] = channel.inputs[input];
      changed[input] =
          state.inputs[input].first != name || !mesh::same_input(state.inputs[input].second, value);
    }
  }
  if (state.colors && state.sites == sites && std::ranges::find(changed, true) == changed.end()) {
    return state.colors;
  }
  Result<sorvel_jit::gpu::ChannelKernel::Answer> answer = state.compiled->run(
      channel.inputs, [&](std::size_t input) { return changed[input]; }, sites);
  if (!answer) return fail(answer.error());
  state.inputs = channel.inputs;
  state.sites = sites;
  const gpu::BufferRef& words = answer->words;
  state.colors = Colors{.planes = {words, words, words, words},
                        .sites = static_cast<std::uint32_t>(answer->sites),
                        .interleaved = true};
  return state.colors;
}

MeshPass::Slot& MeshPass::ensure_slot(std::size_t item) {
  if (item >= slots_.size()) slots_.resize(item + 1);
  return slots_[item];
}

Result<gpu::PipelineRef> MeshPass::pipeline(Primitive primitive) {
  const auto number = std::to_underlying(primitive);
  if (!shader_) shader_ = TRY(device_.create_shader(mesh_wgsl));
  if (!pipelines_[number]) {
    pipelines_[number] = TRY(device_.create_render_pipeline(shader_, render_states[number]));
  }
  return pipelines_[number];
}

}  // namespace vistrel::mesh3d
