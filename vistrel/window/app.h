// The window application: the session, the window and its screens, and the state of input.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/device.h"
#include "platform/shell/shell.h"
#include "sorvel/present/trace.h"
#include "vistrel-paint/fonts.h"
#include "vistrel-paint/gesture.h"
#include "vistrel-paint/painter/control.h"
#include "vistrel-paint/scene.h"
#include "vistrel/offscreen.h"
#include "vistrel/session/session.h"
#include "vistrel/window/footer.h"
#include "vistrel/window/log_screen.h"
#include "vistrel/window/run.h"
#include "vistrel/window/table_screen.h"

namespace vistrel::window {

using Clock = std::chrono::steady_clock;
using vistrel_paint::painter::control::CtrlGrab;
using vistrel_paint::painter::control::CtrlRect;

/// Trace marks of the window's opening, each timed from the one before. They write nothing once
/// the first frame is on the screen.
class OpeningSteps {
 public:
  OpeningSteps() : traced_(sorvel::trace::opening()) {}

  bool traced() const { return traced_; }
  void at(std::string_view label) const {
    if (traced_) sorvel::trace::at(label);
  }
  void mark(std::string_view label) {
    if (!traced_) return;
    Clock::time_point now = Clock::now();
    sorvel::trace::mark(label, now - last_);
    last_ = now;
  }
  /// Since the first step.
  void whole(std::string_view label) const {
    if (traced_) sorvel::trace::mark(label, Clock::now() - begun_);
  }

 private:
  bool traced_;
  Clock::time_point begun_ = Clock::now(), last_ = begun_;
};

/// A press, until its release.
struct Pointer {
  std::vector<CtrlGrab> grabs;
  std::vector<CtrlGrab> pending;  ///< Of the controls that fire at the release, unless it drags.
  Point press;
};

/// What lives while the window does.
struct Win {
  std::unique_ptr<platform::shell::Window> window;
  std::unique_ptr<platform::gpu::Swapchain> swapchain;
  platform::gpu::Device* device = nullptr;
  vistrel_paint::scene::WinScene scene;
  std::vector<CtrlRect> controls;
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

/// A frame's painted layers: the figure, the chrome above it, and the meshes between the two.
struct Layers {
  platform::vector::Scene figure, chrome;
  vistrel_paint::mesh::Jobs jobs;
};

class WinApp {
 public:
  WinApp(std::unique_ptr<session::Session> session, vistrel_paint::fonts::Fonts fonts,
         platform::shell::Shell& shell, std::unique_ptr<Reporter> reporter);

  session::Session& session() { return *session_; }
  Reporter* reporter() { return reporter_.get(); }

  /// Makes the window and its swapchain, and paints the first frame.
  Result<> create();

  /// Runs until the window is closed. A failure ends the run.
  Result<> run();

  /// Logs the text, and shows it in the footer for four seconds.
  void say(std::string text);

 private:
  // The turn between events: `idle` before the redraw decides what to draw, and `wake_at` after
  // it when to turn again, so that what the redraw leaves (a snapshot's notice, a record for the
  // reporter) is taken into account.
  void idle();
  std::optional<Clock::time_point> wake_at();
  std::optional<Point> footer_pointer() const;

  // Input. `handle` answers false when the window is to close.
  bool handle(const platform::shell::Event& event);
  void key(const platform::shell::KeyPressed& pressed);
  bool log_key(const platform::shell::KeyPressed& pressed);
  bool table_key(const platform::shell::KeyPressed& pressed);
  void pointer_moved(Point at);
  void press();
  void release();
  void wheel(double lines);
  void footer_act(footer::FooterAct act);
  bool close_requested();
  void state_hover(bool eager);
  void apply_pending();
  void move_focus(vistrel_paint::gesture::Focus focus);
  void toggle_log();
  void toggle_table();
  void mark_dirty();

  // Painting.
  Result<> redraw();
  /// Paints the figure and the chrome, and keeps what input needs of them.
  Layers paint_layers(platform::shell::Size size);
  void paint_chrome(Canvas& canvas, std::span<const CtrlRect> controls, const Chrome& palette,
                    std::span<const log::Standing> standing, const footer::FooterContent& content,
                    platform::shell::Size size);
  /// Renders the layers and presents them in the window.
  Result<> show(Layers& layers, platform::shell::Size size, OpeningSteps& steps);
  void snapshot();
  double scale() const;

  std::unique_ptr<session::Session> session_;
  vistrel_paint::fonts::Fonts fonts_;
  platform::shell::Shell& shell_;
  std::unique_ptr<Reporter> reporter_;
  std::optional<Win> win_;
  std::optional<offscreen::Gpu> gpu_;
  vistrel_paint::gesture::Asks asks_;
  std::optional<std::pair<std::string, Clock::time_point>> notice_;
  table::TableState table_;
  screen::LogView log_view_;
  vistrel_paint::gesture::Focus focus_;
  std::optional<std::pair<std::size_t, Clock::time_point>> flash_;
  bool close_warned_ = false;
  bool snapshot_due_ = false;
  std::uint64_t footer_turn_ = 0;
};

}  // namespace vistrel::window
