// The buffers from which the mesh shaders read: one for each plane of a field, of 32-bit words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "platform/gpu/device.h"
#include "vistrel-paint/mesh.h"

namespace vistrel::mesh3d {

namespace gpu = platform::gpu;
namespace mesh = vistrel_paint::mesh;
namespace value = sorvel::value;

/// Where the buffers of a frame are made, and its work is recorded.
struct Recorder {
  gpu::Device& device;
  gpu::CommandList& commands;

  /// Fails when the device or the machine cannot hold that many words.
  Result<gpu::BufferRef> create_words(std::size_t words) const;
};

/// A buffer that grows to what is asked of it and never shrinks.
class Table {
 public:
  /// The buffer, with `words` at its start.
  Result<gpu::BufferRef> write(const Recorder& recorder, std::span<const float> words);

  /// A buffer with one plane of `field`: floats for `Real`, and unsigned words for `Int`. Nothing
  /// is uploaded for a field that lives on the device, or for the very field that came last.
  Result<gpu::BufferRef> name(const Recorder& recorder, const value::ArrayRef& field,
                              std::size_t plane, value::Leaf wanted);

 private:
  /// The buffer, with the `words` that `fill` writes at its start.
  Result<gpu::BufferRef> upload(const Recorder& recorder, std::size_t words,
                                base::FunctionRef<void(std::span<std::byte>)> fill);

  gpu::BufferRef buffer_;
  value::ArrayRef held_;  ///< Owned, so that no other field can take its address.
  std::size_t held_plane_ = 0;
};

using Anchors = std::array<gpu::BufferRef, 3>;

/// Linear red, green and blue, and alpha, for `sites` sites.
struct Colors {
  std::array<gpu::BufferRef, 4> planes{};
  std::uint32_t sites = 0;
  bool interleaved = false;  ///< The four are one buffer, with four floats for each site.
};

/// The tables of the positions and colours of one element.
struct SiteTables {
  std::array<Table, 3> axes;
  std::array<Table, 4> channels;

  /// A field of two planes gives its second again as the third.
  Result<Anchors> name_anchors(const Recorder& recorder, const value::ArrayRef& positions,
                               std::size_t dim);
  Result<Colors> name_colors(const Recorder& recorder, const value::ArrayRef& colors);
};

/// A cloud on the device.
struct CloudTables {
  Anchors anchors{};
  gpu::BufferRef sizes{};
  std::uint32_t size_count = 0;
  Colors colors{};  ///< Only of a cloud that is drawn in its own colours.
};

/// The clouds on the device. Items that draw the same arrays share them, and so does an item with
/// its own earlier frames: while only the camera or a display channel changes, no point moves.
class Residencies {
 public:
  /// The tables for the item numbered `item`. With `own_colors`, no part's colours are deferred.
  Result<CloudTables> tables(const Recorder& recorder, std::size_t item,
                             const mesh::CloudBufs& cloud, bool own_colors, std::uint64_t tick);

  void forget_before(std::uint64_t tick);

 private:
  struct Residency {
    mesh::CloudBufs cloud;
    bool own_colors = false;
    SiteTables sites;
    Table sizes;
    CloudTables tables;
    std::vector<std::size_t> users;  ///< The items that drew this one last.
    std::uint64_t last = 0;

    Result<> fill_from_part(const Recorder& recorder, const mesh::CloudPart& part);
    Result<> fill_from_parts(const Recorder& recorder);
  };

  std::vector<Residency> residencies_;
};

/// Bindings that are made anew only when one of their buffers is another.
class KeptBindings {
 public:
  Result<gpu::BindingsRef> bind(gpu::Device& device, const gpu::ShaderRef& shader,
                                std::vector<gpu::Resource> resources);

 private:
  std::vector<gpu::Resource> resources_;
  gpu::BindingsRef bindings_;
};

}  // namespace vistrel::mesh3d
