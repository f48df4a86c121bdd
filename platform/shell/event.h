// What happens to a window, as plain values. Positions and sizes are physical pixels.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace platform::shell {

/// Comes once for each click on the window's close button. The window stays open.
struct CloseRequested {};

/// Also comes when a change of scale changes the number of pixels.
struct Resized {
  std::uint32_t width;
  std::uint32_t height;
};

/// The window has come into view, and needs a frame.
struct Exposed {};

struct FocusChanged {
  bool focused;
};

/// From the window's top left corner. During a drag it may lie outside the window.
struct PointerMoved {
  double x;
  double y;
};

struct PointerLeft {};

/// The left button; the others are not reported.
struct Button {
  bool pressed;
};

struct Wheel {
  /// Positive away from the user. A touchpad gives fractions.
  double lines;
};

enum class Key : std::uint8_t {
  Character,  ///< Any key that types something, other than the space bar.
  Space,
  Enter,
  Escape,
  Tab,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
};

/// Repeats while the key is held. Releases are not reported.
struct KeyPressed {
  Key key;
  /// What a `Character` typed, in the user's layout: "l", or with Shift "L". Otherwise empty.
  std::string text = {};
  bool shift = false;
};

/// Some thread has called `Shell::wake` with this kind.
struct Woken {
  std::uint8_t kind;
};

using Event = std::variant<CloseRequested, Resized, Exposed, FocusChanged, PointerMoved,
                           PointerLeft, Button, Wheel, KeyPressed, Woken>;

/// A few words for a trace, such as "resized to 640x426".
std::string describe(const Event& event);

}  // namespace platform::shell
