// A figure as plain data, between building and painting: every value has been computed, and every
// failure has become text. Lengths are logical pixels. Arrays are shared with the evaluator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/sum.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/view.h"
#include "vistrel-paint/mesh.h"

namespace vistrel_paint::scene {

using value::ControlVal;
using value::ElemVal;
using value::Placement;

/// Where a node stands in its slot.
struct Place {
  Placement align = Placement::Stretch;    ///< From top to bottom.
  Placement justify = Placement::Stretch;  ///< From left to right.

  bool operator==(const Place&) const = default;
};

enum class Aspect : std::uint8_t {
  Free,   ///< The plot fills its slot.
  Equal,  ///< A unit is as long along x as along y.
};

/// Faces or edges, in a plane or in space.
struct SceneMesh {
  ArrayRef verts, indexes, color;
  std::optional<ArrayRef> width{};  ///< Of weighted edges, which only a 3D canvas draws as such.
  mesh::ChannelRef display{};
  std::uint32_t arity = 3;  ///< Indexes to a primitive: 3 for faces and 2 for edges.
  value::MeshPer per = value::MeshPer::Prim;
};

using SceneCloud = mesh::CloudPart;

using SceneElement1D = std::variant<ElemVal::Marks, ElemVal::Span, ElemVal::Labels>;
using SceneElement2D = std::variant<ElemVal::Line, ElemVal::Area, ElemVal::Points,
                                    ElemVal::Segments, ElemVal::Labels2D, SceneMesh>;
using SceneElement3D = std::variant<SceneCloud, SceneMesh>;

struct SceneNode;
using Row = std::vector<SceneNode>;

/// What every kind of node has.
struct Cell {
  std::vector<ControlVal> controls{};
  Place place{};
  bool running = false;  ///< What it shows is still being computed.

  bool operator==(const Cell&) const = default;
};

struct SceneNodeCases {
  struct Text {
    std::optional<Rgba> color{};  ///< Without one, the chrome's.
    std::string text{};
    bool failed = false;  ///< The text says what went wrong, and takes all the room it can get.
  };

  /// A canvas draws its `problems` in its top left corner, and nothing else without its frames.
  struct Canvas1D {
    std::optional<Frame> frame{};
    std::vector<SceneElement1D> elems{};
    std::vector<std::string> problems{};
    double thickness = 32;  ///< Across the axis.
    bool along = false;     ///< The axis runs vertically.
  };

  struct Canvas2D {
    std::optional<Frame> x_frame{}, y_frame{};
    std::vector<SceneElement2D> elems{};
    std::vector<std::string> problems{};
    Aspect aspect = Aspect::Free;
  };

  struct Canvas3D {
    std::optional<sorvel::nav::Camera> camera{};  ///< Without one, the view fits the data.
    std::optional<double> fov{};                  ///< Without one, it is orthographic.
    std::vector<SceneElement3D> elems{};
    std::vector<std::string> problems{};
  };

  /// A grid. A row of one cell spans all the columns.
  struct Block {
    std::optional<Rgba> fill{}, border{};
    std::optional<double> width{}, height{};
    std::vector<Row> rows{};
    double gap = 0;
    double pad = 0;
  };
};

struct SceneNode
    : SceneNodeCases,
      base::Sum<SceneNodeCases::Text, SceneNodeCases::Canvas1D, SceneNodeCases::Canvas2D,
                SceneNodeCases::Canvas3D, SceneNodeCases::Block>,
      Cell {
  /// An empty text.
  SceneNode() : SceneNode(Text()) {}

  template <class Case>
  requires std::is_constructible_v<Sum, Case> &&(!std::is_same_v<Case, SceneNode>)  //
      SceneNode(Case node, Cell cell = {})
      : Sum(std::move(node)), Cell(std::move(cell)) {}

  /// Whether both are the same picture, so that a window need not paint again. Positions and
  /// display channels must be the very same objects, which keeps the test cheap for any data.
  bool operator==(const SceneNode& other) const;
};

}  // namespace vistrel_paint::scene
