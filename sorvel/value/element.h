// The elements that canvases draw.
//
// A channel (`color`, `width`, `size`, `angle`) is an array with a site for each position, or one
// site for all. Colour channels hold Colors and the others Reals; whoever builds an element has
// checked that, and that its columns agree in length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvel/value/array.h"
#include "sorvel/value/node_id.h"

namespace sorvel::value {

/// The point of a text's box that sits on its position, in fractions from the top left corner.
struct Anchor {
  double ax = 0.5;
  double ay = 0.5;

  /// `c`, or a compass point from `n` to `sw`.
  static std::optional<Anchor> parse(std::string_view word);

  /// The anchor of label `i`. The last of `anchors`, which is not empty, serves all further labels.
  static Anchor at(std::span<const Anchor> anchors, std::size_t i);

  bool operator==(const Anchor&) const = default;
};

enum class Marker : std::uint8_t { Circle, Square, Diamond, Cross, Plus };

/// One end of a mark.
enum class Cap : std::uint8_t { Flat, Round, Square, Arrow, Dot, Bar };

/// As documents spell them; those of `Marker` and `Cap` in the order of the enumerators.
inline constexpr std::string_view anchor_words[] = {"c",  "n",  "s",  "e", "w",
                                                    "ne", "nw", "se", "sw"};
inline constexpr std::string_view marker_words[] = {"circle", "square", "diamond", "cross", "plus"};
inline constexpr std::string_view cap_words[] = {"flat", "round", "square", "arrow", "dot", "bar"};

/// What a mesh has one colour for.
enum class MeshPer : std::uint8_t {
  Prim,  ///< A face, or a segment.
  Vertex,
};

/// `face`, `segment` or `vertex`.
std::optional<MeshPer> parse_mesh_per(std::string_view word);

/// A channel that the host computes itself, on the GPU.
struct Deferred {
  graph::NodeId node;
  Elem fiber;
  std::string_view ctor;  ///< The builtin that stated it; a static text, as is `key`.
  std::string_view key;
  std::size_t sites = 0;

  bool operator==(const Deferred& other) const { return node == other.node; }
};

/// The colours of a cloud: held, or left to the host.
using Channel = std::variant<ArrayRef, Deferred>;

struct ElemVal {
  /// Without `x`, over the sample positions. Under `step`, `x` holds the cell edges: one more.
  struct Line {
    std::optional<ArrayRef> x;
    ArrayRef y, color, width;
    bool step = false;
    bool operator==(const Line&) const = default;
  };

  /// The band between `y0` and `y1`; `step` is as for a line.
  struct Area {
    ArrayRef x, y0, y1, color;
    bool step = false;
    bool operator==(const Area&) const = default;
  };

  /// `verts` are 2- or 3-vectors, and `indexes` numbers three of them for each triangle.
  struct Faces {
    ArrayRef verts, indexes, color;
    MeshPer per = MeshPer::Prim;
    bool operator==(const Faces&) const = default;
  };

  /// As faces, with two indexes for each segment.
  struct Edges {
    ArrayRef verts, indexes, color;
    MeshPer per = MeshPer::Prim;
    std::optional<ArrayRef> width{};
    bool operator==(const Edges&) const = default;
  };

  /// Strokes along one axis, over the fractions `across` of the canvas's thickness.
  struct Marks {
    ArrayRef at, across, angle, width, color;
    std::array<Cap, 2> caps{};  ///< The trailing end, then the leading one.
    bool operator==(const Marks&) const = default;
  };

  /// A band along one axis, over the fractions `c0` to `c1` of the canvas's thickness.
  struct Span {
    double lo = 0, hi = 0, c0 = 0, c1 = 0;
    Rgba color{};
    bool operator==(const Span&) const = default;
  };

  /// Texts along one axis, at the fraction `c` across the canvas.
  struct Labels {
    ArrayRef at;
    Shared<std::vector<std::string>> strings;
    Shared<std::vector<Anchor>> anchor;
    double c = 0;
    ArrayRef color;
    bool operator==(const Labels&) const = default;
  };

  struct Points {
    ArrayRef x, y, size, color;
    Marker marker = Marker::Circle;
    bool operator==(const Points&) const = default;
  };

  /// Discs at the 3-vectors `at`.
  struct Cloud {
    ArrayRef at, size;
    Channel color;
    bool operator==(const Cloud&) const = default;
  };

  struct Segments {
    ArrayRef x0, y0, x1, y1, color, width;
    bool operator==(const Segments&) const = default;
  };

  struct Labels2D {
    ArrayRef x, y;
    Shared<std::vector<std::string>> strings;
    Shared<std::vector<Anchor>> anchor;
    ArrayRef color;
    bool operator==(const Labels2D&) const = default;
  };

  std::variant<Line, Area, Faces, Edges, Marks, Span, Labels, Points, Cloud, Segments, Labels2D>
      form;

  /// Null for an element of another form.
  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }

  /// The builtin's name; a cloud is `points`, and labels in a plane are `labels`.
  std::string_view kind_word() const;

  /// Whether it draws along one axis, in a plane, or in space.
  bool is_1d() const;
  bool is_2d() const;
  bool is_3d() const;

  bool operator==(const ElemVal&) const = default;
};

}  // namespace sorvel::value
