// Orders the points and strokes of a canvas from far to near, so that they blend from back to
// front. It runs on the device in every frame that moves them or the camera: turning the camera
// uploads nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "vistrel/mesh3d/tables.h"

namespace vistrel::mesh3d {

/// What to sort. The points have the first ordinals, and the strokes the rest.
struct Unsorted {
  Anchors anchors;
  std::size_t points = 0;
  gpu::BufferRef segment;  ///< The words of `StrokeBufs::segment`.
  std::size_t strokes = 0;
  std::array<double, 3> toward{};  ///< The direction to the viewer.
};

/// The working space of one item's sort, kept from frame to frame.
struct SortBuffers {
  std::size_t capacity = 0;
  std::array<gpu::BufferRef, 2> keys, vals;  ///< Each round moves them to the other of the two.
  gpu::BufferRef hist, params;
  std::array<KeptBindings, 2> bindings;
};

class SortPipelines {
 public:
  static Result<SortPipelines> create(gpu::Device& device);

  /// Records the sort of at least one instance, and answers the buffer that will hold the ordinals.
  /// Those of equal depth keep their order.
  Result<gpu::BufferRef> sort(const Recorder& recorder, SortBuffers& buffers,
                              const Unsorted& input) const;

 private:
  gpu::ShaderRef shader_;
  gpu::PipelineRef keys_, hist_, scan_, scatter_;
};

}  // namespace vistrel::mesh3d
