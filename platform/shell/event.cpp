#include "platform/shell/event.h"

#include "base/format.h"
#include "base/match.h"

namespace platform::shell {
namespace {

/// In the order of `Key`.
constexpr std::string_view key_names[] = {"character", "space",   "enter",    "escape", "tab",
                                          "left",      "right",   "up",       "down",   "home",
                                          "end",       "page up", "page down"};
static_assert(std::size(key_names) == static_cast<std::size_t>(Key::PageDown) + 1);

std::string describe_key(const KeyPressed& press) {
  const std::string_view name = key_names[static_cast<std::size_t>(press.key)];
  return base::format("key {}{}", press.key == Key::Character ? press.text : name,
                      press.shift ? " with shift" : "");
}

}  // namespace

std::string describe(const Event& event) {
  using base::format;
  return base::match(
      event, [](CloseRequested) { return format("close requested"); },
      [](Resized size) { return format("resized to {}x{}", size.width, size.height); },
      [](Exposed) { return format("exposed"); },
      [](FocusChanged change) { return format("focus {}", change.focused ? "gained" : "lost"); },
      [](PointerMoved to) { return format("pointer at {}, {}", to.x, to.y); },
      [](PointerLeft) { return format("pointer left"); },
      [](Button button) { return format("button {}", button.pressed ? "pressed" : "released"); },
      [](Wheel wheel) { return format("wheel {}", wheel.lines); },
      [](const KeyPressed& press) { return describe_key(press); },
      [](Woken wake) { return format("woken {}", wake.kind); });
}

}  // namespace platform::shell
