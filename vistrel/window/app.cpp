#include "vistrel/window/app.h"

namespace vistrel::window {
namespace {

constexpr auto notice_life = std::chrono::seconds(4);

bool inside(const std::optional<Rect>& area, const std::optional<Point>& point) {
  return area && point && area->contains(*point);
}

}  // namespace

App::App(std::unique_ptr<session::Session> session, vistrel_paint::fonts::Fonts fonts,
         platform::shell::Shell& shell, std::unique_ptr<Reporter> reporter)
    : session(std::move(session)),
      fonts(std::move(fonts)),
      shell(shell),
      reporter(std::move(reporter)) {}

void App::say(std::string text) {
  log::record(log::Level::Info, text);
  notice.emplace(std::move(text), Clock::now() + notice_life);
}

void App::mark_dirty() {
  if (window) window->dirty = true;
}

double App::scale() const { return window ? window->window->scale() : 1; }

std::optional<Point> App::footer_pointer() const {
  if (!window) return std::nullopt;
  if (log_view.open && inside(window->log_area, window->pointer_at)) return std::nullopt;
  if (table.open && inside(window->table_area, window->pointer_at)) return std::nullopt;
  return window->pointer_at;
}

footer::Inputs App::footer_inputs() const {
  return {window->controls,
          footer_pointer(),
          focus,
          notice ? std::optional(notice->first) : std::nullopt,
          footer_turn,
          window->pointer_at,
          window->footer_buttons};
}

}  // namespace vistrel::window
