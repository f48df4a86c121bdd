// What painting leaves to the GPU's mesh pass: faces, edges, weighted strokes and point clouds. A
// job shares the arrays of its scene, and all of it but a `ChannelFailure` is immutable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sorvel/value/element.h"
#include "vistrel-paint/vocabulary.h"

namespace sorvel::kernel::wgsl {
struct Module;
}

namespace vistrel_paint::mesh {

/// Why a channel could not be computed on the device, on its way from the mesh pass to the
/// channel's owner. Any thread may use it.
class ChannelFailure {
 public:
  /// The first failure stands until it is taken.
  void state(std::string text);
  std::optional<std::string> taken();

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

/// The values of a channel's kernel, by the names of its module's layout.
using Inputs = std::vector<std::pair<std::string, Value>>;

/// Arrays are the same input when they hold the same bytes.
bool same_input(const Value& a, const Value& b);
bool same_inputs(const Inputs& a, const Inputs& b);

/// The colours of an element as a kernel that the display runs.
struct Channel {
  Inputs inputs;
  std::shared_ptr<const sorvel::kernel::wgsl::Module> module;
  std::shared_ptr<ChannelFailure> failure;
};

/// Null where the element's own colours are drawn.
using ChannelRef = std::shared_ptr<const Channel>;

/// From world to clip coordinates, column by column. Clip y points up, and depth runs from 0 at the
/// viewer to 1.
using Matrix = std::array<float, 16>;

/// The device pixels that a job may touch. It can be empty, or reach beyond the target.
struct Scissor {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;

  bool operator==(const Scissor&) const = default;
};

/// How to draw one set of faces or hairline edges.
struct MeshJob {
  Matrix mvp{};
  Scissor scissor{};
  std::size_t prims = 0;        ///< Triangles or segments.
  std::size_t nvals = 0;        ///< The sites of `color`; one serves for all.
  std::uint32_t dim = 0;        ///< The planes of `verts`: 2 or 3.
  std::array<float, 3> lift{};  ///< Added to every vertex, so that edges win over their faces.
  bool per_vertex = false;      ///< Otherwise there is a colour for each primitive.
  bool log_x = false;
  bool log_y = false;
};

struct MeshBuffers {
  ArrayRef verts, indexes, color;
  ChannelRef display{};
};

struct MeshDraw {
  MeshJob job;
  MeshBuffers bufs;
};

struct CloudPart {
  value::Channel color;
  ArrayRef at;    ///< 3-vectors.
  ArrayRef size;  ///< Diameters in logical pixels: one for each point, or one for all.
  ChannelRef display{};
};

/// The clouds of one canvas, whose points are numbered through all the parts.
struct CloudBufs {
  std::vector<CloudPart> parts;

  std::size_t points() const;

  /// x, y, z and size, with an entry for each point; with `colors`, also linear red, green, blue
  /// and alpha, which are NaN where they are deferred.
  std::vector<std::vector<float>> planes(bool colors) const;

  /// Whether buffers that were uploaded for `other` serve this one. Parts with a display channel
  /// match by its module, and by their colours too when those are what is drawn: `own_colors`.
  bool same(const CloudBufs& other, bool own_colors) const;
};

struct StrokeRec {
  enum class Kind : std::uint8_t {
    Cap,     ///< A disc at `p0`.
    Ribbon,  ///< From `p0` to `p1`.
  };

  std::array<double, 3> p0{}, p1{};
  std::array<float, 4> rgba0{}, rgba1{};  ///< Linear.
  float width = 0;                        ///< Device pixels.
  Kind kind = Kind::Cap;
};

/// The weighted edges of one canvas.
struct StrokeBufs {
  static constexpr std::size_t instance_words = 16;

  std::vector<StrokeRec> strokes;
  double lift = 0;  ///< Towards the viewer, in world units.

  /// For each stroke: kind, `p0`, `p1`, width, `rgba0`, `rgba1`.
  std::vector<float> segment() const;
};

struct CloudJob {
  Matrix mvp{};
  Scissor scissor{};
  std::array<double, 3> toward{};  ///< The unit direction to the viewer.
  double scale = 1;                ///< Device pixels to the logical pixel.
};

/// Points and strokes, which are blended together from back to front.
struct Stream {
  CloudJob job;
  CloudBufs cloud;
  StrokeBufs strokes;
};

/// The jobs of one canvas.
struct MeshGroup {
  std::vector<MeshDraw> faces;
  std::vector<MeshDraw> edges;
  std::vector<Stream> clouds;  ///< At most one.

  /// Files three indexes to a primitive under `faces`, and two under `edges`.
  void hold(MeshDraw draw, std::uint32_t arity);

  bool empty() const { return faces.empty() && edges.empty() && clouds.empty(); }
};

/// A group for each 3D canvas with elements and each 2D canvas with meshes, in painting order.
using Jobs = std::vector<MeshGroup>;

}  // namespace vistrel_paint::mesh
