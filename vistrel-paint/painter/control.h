// A control where it was painted, and what a pointer on it asks of the ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel/graph/view_table.h"
#include "sorvel/value/control.h"
#include "vistrel-paint/ask.h"

namespace vistrel_paint::painter::control {

/// `Tap` is any press, which a scrub takes too.
using GestureRole = sorvel::builtins::GestureClass;

/// Numbers the nodes of a frame in painting order, so that it lasts while the layout does.
using HostNumber = std::size_t;

/// How a position on a node reads.
enum class Axes : std::uint8_t {
  Both,  ///< As a 2-vector.
  X,     ///< As one Real: a horizontal 1D canvas.
  Y,     ///< Likewise, on a vertical one.
};

/// What a press hands to the rest of its drag. The default is the empty carry.
struct ControlCarry {
  std::optional<Point> at{};  ///< Where the press took hold, in fractions.
  gesture::Frozen frozen{};   ///< The window fills it for a scrub.
};

/// A drag's hold on its control, by which `gesture::control_for` finds it again in later frames.
struct ControlGrab {
  std::vector<value::Written> ports;
  ControlCarry carry;
  std::size_t slot = 0;
  value::ControlKind kind = value::ControlKind::Scrub;
};

/// Pointers are in device pixels. They read as fractions of `rect` from its bottom left corner, and
/// are not clamped.
struct ControlRect {
  value::ControlVal control;
  std::size_t slot = 0;  ///< Its index among the frame's rectangles; later ones lie on top.
  HostNumber host = 0;
  Rect rect{};  ///< The host's, clipped to the blocks around it.
  Axes axes = Axes::Both;

  bool claims(GestureRole role) const;
  bool drags() const { return claims(GestureRole::Drag); }

  /// The hold that a press takes. Its carry also serves the press's own `writes`.
  ControlGrab grab(Point pointer) const;

  /// The asks of a press, a drag or a hover.
  gesture::Asks writes(const ControlCarry& carry, Point pointer) const;

  /// The asks of a scroll or a pinch.
  gesture::Asks gesture_writes(Point pointer, double factor) const;

  /// The asks of a key.
  gesture::Asks batch() const;

  /// An ask for each write, whose binder reads `payload`.
  gesture::Asks gesture_batch(const Value& payload, const gesture::Frozen& frozen = {}) const;

  /// The position as the control reads it.
  Value point_frac(Point pointer) const;

  /// The product of `at` with whichever of `grab` and `factor` are given.
  Value gesture_value(Point pointer, std::optional<Point> grab, std::optional<double> factor) const;
};

}  // namespace vistrel_paint::painter::control
