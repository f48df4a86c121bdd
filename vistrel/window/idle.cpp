// The turn between events: the session takes its turn, and the window decides whether to draw and
// when to wake.
#include <algorithm>

#include "vistrel/timing.h"
#include "vistrel/window/app.h"

namespace vistrel::window {
namespace {

constexpr auto flash_frame = std::chrono::milliseconds(16);
constexpr auto gpu_poll = std::chrono::milliseconds(4);

void bring_forward(std::optional<Clock::time_point>& deadline,
                   std::optional<Clock::time_point> instant) {
  if (instant && (!deadline || *instant < *deadline)) deadline = instant;
}

bool inside(const std::optional<Rect>& area, const std::optional<Point>& point) {
  return area && point && area->contains(*point);
}

}  // namespace

std::optional<Point> WinApp::footer_pointer() const {
  if (!win_) return std::nullopt;
  if (log_view_.open && inside(win_->log_area, win_->pointer_at)) return std::nullopt;
  if (table_.open && inside(win_->table_area, win_->pointer_at)) return std::nullopt;
  return win_->pointer_at;
}

void WinApp::idle() {
  state_hover(false);
  apply_pending();
  session_->poll_watches();
  session_->pump();
  session_->run_agents();
  if (win_) {
    vistrel_paint::scene::WinScene scene = session_->main_scene();
    if (scene != win_->scene) {
      win_->scene = std::move(scene);
      win_->dirty = true;
    }
    // A theme that arrives or changes recolours the chrome.
    if (vistrel_paint::painter::chrome::Chrome::derive(session_->ground(), session_->theme()) !=
        win_->palette) {
      win_->dirty = true;
    }
  }
  session_->pump();

  Clock::time_point now = Clock::now();
  if (notice_ && notice_->second <= now) notice_.reset();
  std::uint64_t newest = log::shared()->newest();
  if (table_.open) {
    table::TableKey key{session_->revision(), session_->held_on().has_value()};
    if (table_.key != key) {
      table_.key = key;
      table_.rows = session_->diagnostic_table();
      mark_dirty();
    }
  }
  if (win_) {
    footer::FooterContent content =
        footer::footer_content(*session_, {win_->controls, footer_pointer(), focus_,
                                           notice_ ? std::optional(notice_->first) : std::nullopt,
                                           footer_turn_, win_->pointer_at, win_->footer_buttons});
    if (content != win_->footer || (log_view_.open && newest != win_->log_seen)) win_->dirty = true;
  }
  if (flash_) mark_dirty();
  if (win_ && win_->dirty && win_->in_flight) {
    if (!win_->in_flight->finished()) {
      win_->not_before = now + gpu_poll;
    } else {
      win_->in_flight.reset();
    }
  }
}

std::optional<Clock::time_point> WinApp::wake_at() {
  std::optional<Clock::time_point> deadline;
  if (reporter_) bring_forward(deadline, reporter_->refresh(*session_));
  bring_forward(deadline, session_->next_agent_due());
  if (notice_) bring_forward(deadline, notice_->second);
  bring_forward(deadline, session_->next_disclosure_due());
  if (flash_) bring_forward(deadline, Clock::now() + flash_frame);
  if (win_ && win_->not_before) bring_forward(deadline, win_->not_before);
  return deadline;
}

void WinApp::mark_dirty() {
  if (win_) win_->dirty = true;
}

}  // namespace vistrel::window
