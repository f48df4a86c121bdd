// The window application's state, which its turns share: the session, the window and its screens,
// and the state of input. The turns lie in `idle.h`, `input.h` and `redraw.h`, and `run.h` drives
// them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/device.h"
#include "platform/shell/shell.h"
#include "vistrel-paint/fonts.h"
#include "vistrel-paint/gesture.h"
#include "vistrel-paint/painter/control.h"
#include "vistrel-paint/scene.h"
#include "vistrel/offscreen.h"
#include "vistrel/session/session.h"
#include "vistrel/window/footer.h"
#include "vistrel/window/log_screen.h"
#include "vistrel/window/reporter.h"
#include "vistrel/window/table_screen.h"

namespace vistrel::window {

using Clock = std::chrono::steady_clock;
using vistrel_paint::painter::control::ControlGrab;
using vistrel_paint::painter::control::ControlRect;

/// A press, until its release.
struct Pointer {
  std::vector<ControlGrab> grabs;
  std::vector<ControlGrab> pending;  ///< Of the controls that fire at the release, unless it drags.
  Point press;
};

/// What lives while the window does.
struct OpenWindow {
  std::unique_ptr<platform::shell::Window> window;
  std::unique_ptr<platform::gpu::Swapchain> swapchain;
  platform::gpu::Device* device = nullptr;
  vistrel_paint::scene::SceneNode scene;
  std::vector<ControlRect> controls;
  std::vector<footer::Button> footer_buttons;
  footer::FooterContent footer;
  Chrome palette{};  ///< Of the last frame.
  std::vector<table::Chip> table_hits;
  vistrel_paint::gesture::Asks hover;
  std::optional<Pointer> pointer;
  std::optional<Rect> log_area, table_area;
  std::optional<Point> pointer_at;
  std::unique_ptr<platform::gpu::CommandList>
      in_flight;  ///< The frame that the GPU may still draw.
  std::optional<Clock::time_point> not_before;
  std::uint64_t log_seen = 0;
  std::optional<platform::shell::Size> resize;
  bool hand_cursor = false;
  bool dirty = true;
  /// The last frame ran display channels. One that failed goes back to the session in its next
  /// turn.
  bool ran_channels = false;
};

struct App {
  App(std::unique_ptr<session::Session> session, vistrel_paint::fonts::Fonts fonts,
      platform::shell::Shell& shell, std::unique_ptr<Reporter> reporter);

  /// Logs the text, and shows it in the footer for four seconds.
  void say(std::string text);

  /// Asks for a frame, once there is a window.
  void mark_dirty();

  /// Of the window's pixels to its points.
  double scale() const;

  /// Where the pointer gives the footer its hints: nowhere while it is over an open screen.
  std::optional<Point> footer_pointer() const;

  /// What the footer is to show, as of the last frame's controls and buttons.
  footer::Inputs footer_inputs() const;

  std::unique_ptr<session::Session> session;
  vistrel_paint::fonts::Fonts fonts;
  platform::shell::Shell& shell;
  std::unique_ptr<Reporter> reporter;
  std::optional<OpenWindow> window;
  std::optional<offscreen::Gpu> gpu;
  vistrel_paint::gesture::Asks asks;
  std::optional<std::pair<std::string, Clock::time_point>> notice;
  table::TableState table;
  screen::LogView log_view;
  vistrel_paint::gesture::Focus focus;
  std::optional<std::pair<std::size_t, Clock::time_point>> flash;
  bool close_warned = false;
  /// When Ctrl-C last held the close back for values that are not saved.
  std::optional<Clock::time_point> interrupt_warned;
  bool snapshot_due = false;
  std::uint64_t footer_turn = 0;
};

}  // namespace vistrel::window
