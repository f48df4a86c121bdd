// From input to the writes of ports: whom an event addresses, where the keyboard's focus goes, and
// what the footer hints. Nothing here keeps state; `controls` are those of the last painted frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "vistrel-paint/ask.h"
#include "vistrel-paint/painter/control.h"

namespace vistrel_paint::gesture {

using painter::control::ControlGrab;
using painter::control::ControlRect;
using painter::control::GestureRole;
using painter::control::HostNumber;

using ControlRects = std::span<const ControlRect>;

/// The host that takes the keys.
using Focus = std::optional<HostNumber>;

/// The controls that take `role` on the topmost host under the pointer. That host shields those
/// below it even when it has none.
std::vector<ControlRect> controls_of_host(ControlRects controls, GestureRole role, Point pointer);

struct Addressed {
  std::vector<ControlRect> presses;
  std::vector<ControlRect> drags;
};

/// Nothing when the pointer is over no control at all.
std::optional<Addressed> address_press(ControlRects controls, Point pointer);

/// Null once the scene has changed its shape.
const ControlRect* control_for(ControlRects controls, const ControlGrab& grab);

std::vector<ControlRect> keys_of_focus(ControlRects controls, Focus focus);

/// The hosts that take keys, in painting order.
std::vector<HostNumber> focusable_hosts(ControlRects controls);

/// The topmost host under the pointer that takes keys, or else `focus`.
Focus press_focus(ControlRects controls, Focus focus, Point pointer);

/// `focus` while it still takes keys, or else the first host that does.
Focus settle_focus(Focus focus, ControlRects controls);

/// The next host that takes keys, or the previous one, going round.
Focus cycle_focus(Focus focus, ControlRects controls, bool reverse);

/// The asks of the hovers that the pointer is not on, which read `none`, and then of those it is.
Asks hover_state(ControlRects controls, std::optional<Point> pointer);

/// What the port would hold, when that is known without evaluating.
std::optional<Value> hover_landed(const sorvel_eval::eval::Evaluator& evaluator,
                                  std::string_view port, const Ask& ask);

/// The asks that may change their port. Without `force`, only those that change whether it is
/// `none`.
Asks hover_owing(const sorvel_eval::eval::Evaluator& evaluator, Asks asks, bool force);

/// Each port once: its latest ask, in the place of its first.
Asks coalesce(Asks asks);

/// The batch to commit. One refusal, worded with its control and its port, or a stop ends it all.
Result<std::vector<sorvel_eval::eval::PortWrite>, sorvel_eval::eval::Halt> resolve(
    sorvel_eval::eval::Evaluator& evaluator, const sorvel::graph::Graph& graph, const Asks& asks);

/// A Frame or a List of two Reals with the few decimals that suit its span, since a pan or a zoom
/// may be saved into the document. Any other value as it is.
Value round_range_write(Value value);

enum class HintRole : std::uint8_t {
  Text,  ///< A control's own hint.
  Key,   ///< A key's glyph, or the word for a gesture.
  Sep,
};

struct HintPiece {
  std::string text;
  HintRole role;

  bool operator==(const HintPiece&) const = default;
};

/// What can be done under the pointer, and then with the keys.
std::vector<HintPiece> hint_line(ControlRects controls, std::optional<Point> pointer, Focus focus);

/// `←` for `left`; a key without a glyph keeps its name.
std::string key_glyph(std::string_view name);

}  // namespace vistrel_paint::gesture
