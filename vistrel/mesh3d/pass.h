// The mesh pass draws what painting leaves to the GPU: faces, edges, point clouds and weighted
// strokes.
//
// The items of a frame are numbered in order, and each number has a slot that keeps its buffers. A
// steady figure meets the same slots in every frame, and so uploads little but its matrices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "sorvel-jit/gpu/kernel.h"
#include "vistrel/mesh3d/sort.h"
#include "vistrel/mesh3d/tables.h"

namespace vistrel::mesh3d {

/// One thread uses it at a time.
class MeshPass {
 public:
  explicit MeshPass(gpu::Device& device) : device_(device) {}

  /// Records the meshes of one frame over `color`, each canvas over those before it. Answers why
  /// each item that the device cannot take was left out. Later frames rely on what `commands`
  /// uploads, so drop the pass if they do not run.
  std::vector<std::string> draw(gpu::CommandList& commands, const gpu::ImageRef& color,
                                const gpu::ImageRef& depth, const mesh::Jobs& jobs);

 private:
  enum class Primitive : std::uint8_t {
    Face,
    Edge,
    PlainFace,  ///< In the plane, with a colour for each face.
    PlainEdge,  ///< With a colour for each segment.
    Point,
    Glyph,  ///< A point, or a ribbon or a cap of a stroke.
  };

  struct Parameters;
  struct Inputs;

  struct Slot {
    gpu::BufferRef uniform;
    SiteTables sites;
    Table index, segment;
    SortBuffers sort;
    KeptBindings bindings;
    /// What the last sort ordered, and its order. A frame that moves no point, no stroke and not
    /// the camera keeps it.
    struct Ordered {
      std::vector<value::ArrayRef> places;  ///< Held, so that no other field can take an address.
      std::vector<float> segment;
      std::array<double, 3> toward{};
      gpu::BufferRef index;
    };
    std::optional<Ordered> ordered;
  };

  /// Nothing for an item with nothing to show.
  using Prepared = Result<std::optional<gpu::Draw>>;

  Prepared prepare_mesh(const Recorder& recorder, std::size_t item, const mesh::MeshDraw& draw,
                        Primitive primitive, gpu::Size frame);
  Prepared prepare_stream(const Recorder& recorder, std::size_t item, const mesh::Stream& stream,
                          gpu::Size frame);

  /// A draw with its pipeline and bindings, and its parameters written.
  Result<gpu::Draw> bind(const Recorder& recorder, Slot& slot, Primitive primitive,
                         const Inputs& inputs, Parameters params);

  /// A display channel on the device, which every element that shows it shares.
  struct ChannelState {
    /// Held, so that no other module can take its address.
    std::shared_ptr<const sorvel::kernel::wgsl::Module> module;
    std::optional<sorvel_jit::gpu::ChannelKernel> compiled;
    /// What the last launch computed, from these inputs for this many sites.
    std::optional<Colors> colors;
    mesh::Inputs inputs;
    std::size_t sites = 0;
    std::uint64_t last = 0;  ///< The tick that last drew it.
    bool failed = false;     ///< Reported, and not tried again.
  };

  /// The colours that `channel` computes for an element of `sites` sites, launched again only when
  /// its inputs change. Nothing once it has failed. With `display_only` the element has no colours
  /// of its own, and the failure goes to the channel's owner as well.
  std::optional<Colors> resident(const mesh::Channel& channel, std::size_t sites,
                                 bool display_only);

  Slot& ensure_slot(std::size_t item);

  /// Compiled at first use, since a figure seldom needs them all.
  Result<gpu::PipelineRef> pipeline(Primitive primitive);

  gpu::Device& device_;
  gpu::ShaderRef shader_;
  std::array<gpu::PipelineRef, 6> pipelines_;
  std::optional<SortPipelines> sort_;

  std::vector<Slot> slots_;
  Residencies residencies_;
  std::unordered_map<const sorvel::kernel::wgsl::Module*, ChannelState> channel_states_;
  std::uint64_t tick_ = 0;  ///< Counts the canvases drawn.
};

}  // namespace vistrel::mesh3d
