// Views: the canvases, blocks and texts that a document draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvel/value/control.h"
#include "sorvel/value/element.h"
#include "sorvel/value/node_id.h"
#include "sorvel/value/value.h"

namespace sorvel::value {

/// A setting or a cell of a view, with the node that states it.
struct Child {
  /// The host evaluates the node itself, when it builds the scene.
  struct Node {
    bool operator==(const Node&) const = default;
  };
  /// Computed when the view was built, since the node reads a binder that the host cannot bind.
  struct Val {
    Value value;
    bool operator==(const Val&) const = default;
  };
  struct Failed {
    std::string why;
    bool operator==(const Failed&) const = default;
  };
  /// The node gave a list; each item is one element or cell.
  struct Walk {
    std::vector<Value> items;
    bool operator==(const Walk&) const = default;
  };

  graph::NodeId node;
  std::variant<Node, Val, Failed, Walk> form{};

  /// Null for a child of another form.
  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }

  bool operator==(const Child&) const = default;
};

/// Where a view stands along one axis of its cell.
enum class Placement : std::uint8_t { Start, Center, End, Stretch };

/// `start`, `center`, `end` or `stretch`.
std::optional<Placement> parse_placement(std::string_view word);

/// Both hold the word of a `Placement`.
struct Placing {
  Child align, justify;

  bool operator==(const Placing&) const = default;
};

struct ViewVal {
  struct Canvas1D {
    std::vector<Child> elements;
    std::vector<ControlVal> controls;
    Child frame, thickness;
    Child along;  ///< `x` or `y`.
    Placing place;
    bool operator==(const Canvas1D&) const = default;
  };

  struct Canvas2D {
    std::vector<Child> elements;
    std::vector<ControlVal> controls;
    Child x, y;    ///< Frames.
    Child aspect;  ///< `free` or `equal`.
    Placing place;
    bool operator==(const Canvas2D&) const = default;
  };

  struct Block {
    std::vector<std::vector<Child>> rows;
    std::vector<ControlVal> controls;
    Child gap, pad, color, border;
    std::optional<Child> width, height;
    Placing place;
    bool operator==(const Block&) const = default;
  };

  struct Canvas3D {
    std::vector<Child> elements;
    std::vector<ControlVal> controls;
    Child camera;
    Child fov;  ///< The vertical field of view, in radians.
    Placing place;
    bool operator==(const Canvas3D&) const = default;
  };

  struct Text {
    Child value;
    std::vector<ControlVal> controls;
    Child color;
    Placing place;
    bool operator==(const Text&) const = default;
  };

  /// An element draws only inside a canvas, and a control acts only once a view hosts it.
  std::variant<ElemVal, Canvas1D, Canvas2D, ControlVal, Block, Canvas3D, Text> form;

  /// Null for a view of another form.
  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }

  /// The name of the builtin that makes it: `canvas2d`, `block`, `line`, `tap`.
  std::string_view kind_word() const;

  /// The elements of a canvas; null for any other view.
  const std::vector<Child>* elements() const;

  /// These are null for an element or a control, which host nothing and fill no cell.
  const std::vector<ControlVal>* controls() const;
  std::vector<ControlVal>* controls();
  const Placing* place() const;

  /// Every cell and setting that it has, in the order of their declarations.
  std::vector<const Child*> children() const;

  /// The greatest `Value::depth` among the values that it holds.
  std::size_t inner_depth() const;

  bool operator==(const ViewVal&) const = default;
};

}  // namespace sorvel::value
