// The mesh pass draws what painting leaves to the GPU: faces, edges, point clouds and weighted
// strokes.
//
// The items of a frame are numbered in order, and each number has a slot that keeps its buffers. A
// steady figure meets the same slots in every frame, and so uploads little but its matrices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

  struct Params;
  struct Inputs;

  struct Slot {
    gpu::BufferRef uniform;
    SiteTables sites;
    Table index, segment;
    SortBufs sort;
    KeptBindings bindings;
    /// The display channel last run for the item's cloud, and its colours.
    mesh::ChannelRef ran;
    std::optional<sorvel_jit::gpu::ChannelKernel> kernel;
    std::optional<Colors> computed;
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
                         const Inputs& inputs, Params params);

  /// The colours of a cloud whose only part leaves them to its display channel. Nothing while the
  /// channel has failed: the failure goes to the channel's owner.
  std::optional<Colors> run_channel(Slot& slot, const mesh::CloudBufs& cloud);

  Slot& ensure_slot(std::size_t item);

  /// Compiled at first use, since a figure seldom needs them all.
  Result<gpu::PipelineRef> pipeline(Primitive primitive);

  gpu::Device& device_;
  gpu::ShaderRef shader_;
  std::array<gpu::PipelineRef, 6> pipelines_;
  std::optional<SortPipes> sort_;

  std::vector<Slot> slots_;
  Residencies residencies_;
  std::uint64_t tick_ = 0;  ///< Counts the canvases drawn.
};

}  // namespace vistrel::mesh3d
