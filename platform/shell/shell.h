// One desktop window and its events, on X11 or Wayland. Everything but `Shell::wake` belongs to
// the thread that opened the shell.
//
// A window shows frames through platform/gpu:
//
//     void* surface = TRY(window->create_surface(device->instance_handle()));
//     auto swapchain = TRY(device->create_swapchain(surface, {size.width, size.height}));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/shell/event.h"

namespace platform::shell {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class Cursor : std::uint8_t { Arrow, Hand };

/// Closes when it is destroyed, which must be before its shell is.
class Window {
 public:
  virtual ~Window() = default;

  /// Of the area inside the frame, in physical pixels.
  virtual Size pixel_size() const = 0;
  /// Physical pixels to a logical one.
  virtual double scale() const = 0;

  virtual void set_cursor(Cursor cursor) = 0;
  /// Asks for the keyboard; the desktop may refuse.
  virtual void request_focus() = 0;

  /// A new `VkSurfaceKHR` on the `VkInstance` given. The caller owns it.
  virtual Result<void*> create_surface(void* instance) = 0;
};

class Shell {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Shell() = default;

  /// A resizable window whose size is given in logical pixels. A shell has one at a time.
  virtual Result<std::unique_ptr<Window>> create_window(const std::string& title, Size size) = 0;

  /// All pending events in order, after sleeping until there is one. It answers none only once
  /// `deadline` has passed; with a deadline in the past it just polls.
  virtual std::vector<Event> wait(std::optional<Instant> deadline) = 0;

  /// Makes `wait` answer `Woken{kind}`. Safe from any thread while the shell lives. Wakes of one
  /// kind that have not been answered yet count as one.
  virtual void wake(std::uint8_t kind) = 0;
};

/// Connects to the display, leaving the process's signal handlers alone. Fails when there is no
/// display, and while another shell is open.
Result<std::unique_ptr<Shell>> open_shell();

/// What the loadable module gives to `open_shell`.
class Module {
 public:
  virtual Result<std::unique_ptr<Shell>> open_shell() = 0;

 protected:
  ~Module() = default;
};

}  // namespace platform::shell
