#include "vistrel/window/idle.h"

#include <algorithm>

#include "vistrel/timing.h"
#include "vistrel/window/input.h"

namespace vistrel::window {
namespace {

constexpr auto flash_frame = std::chrono::milliseconds(16);
constexpr auto gpu_poll = std::chrono::milliseconds(4);

void bring_forward(std::optional<Clock::time_point>& deadline,
                   std::optional<Clock::time_point> instant) {
  if (instant && (!deadline || *instant < *deadline)) deadline = instant;
}

}  // namespace

void idle(App& app) {
  state_hover(app, false);
  apply_pending(app);
  app.session->poll_watches();
  app.session->pump();
  app.session->run_agents();
  if (app.window) {
    vistrel_paint::scene::SceneNode scene = app.session->main_scene();
    if (scene != app.window->scene) {
      app.window->scene = std::move(scene);
      app.window->dirty = true;
    }
    // A theme that arrives or changes recolours the chrome.
    if (vistrel_paint::painter::chrome::Chrome::derive(
            app.session->ground(), app.session->theme()) != app.window->palette) {
      app.window->dirty = true;
    }
  }
  app.session->pump();

  Clock::time_point now = Clock::now();
  if (app.notice && app.notice->second <= now) app.notice.reset();
  std::uint64_t newest = log::shared()->newest();
  if (app.table.open) {
    table::TableKey key{app.session->revision(), app.session->held_on().has_value()};
    if (app.table.key != key) {
      app.table.key = key;
      app.table.rows = app.session->diagnostic_table();
      app.mark_dirty();
    }
  }
  if (app.window) {
    footer::FooterContent content = footer::footer_content(*app.session, app.footer_inputs());
    if (content != app.window->footer || (app.log_view.open && newest != app.window->log_seen)) {
      app.window->dirty = true;
    }
  }
  if (app.flash) app.mark_dirty();
  if (app.window && app.window->dirty && app.window->in_flight) {
    if (!app.window->in_flight->finished()) {
      app.window->not_before = now + gpu_poll;
    } else {
      app.window->in_flight.reset();
    }
  }
}

std::optional<Clock::time_point> wake_at(App& app) {
  std::optional<Clock::time_point> deadline;
  if (app.reporter) bring_forward(deadline, app.reporter->refresh(*app.session));
  bring_forward(deadline, app.session->next_agent_due());
  if (app.notice) bring_forward(deadline, app.notice->second);
  bring_forward(deadline, app.session->next_disclosure_due());
  if (app.flash) bring_forward(deadline, Clock::now() + flash_frame);
  if (app.window && app.window->not_before) bring_forward(deadline, app.window->not_before);
  return deadline;
}

}  // namespace vistrel::window
