#include "vistrel/window/run.h"

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "vistrel/window/app.h"

namespace vistrel::window {
namespace {

constexpr auto notice_life = std::chrono::seconds(4);

}  // namespace

Result<> run_reported(const std::string& path, std::span<const std::string> set_words,
                      std::span<const std::string> plans, std::span<const std::string> strategy,
                      std::unique_ptr<Reporter> reporter) {
  OpeningSteps steps;
  steps.at("window::run entered");
  std::unique_ptr<platform::shell::Shell> shell = TRY(platform::shell::open_shell());
  steps.mark("event loop built");
  bool profiled = reporter && reporter->profile();
  platform::shell::Shell* waking = shell.get();
  auto waker = [waking](session::Wake wake) { waking->wake(static_cast<std::uint8_t>(wake)); };
  std::unique_ptr<session::Session> session =
      TRY(session::Session::new_profiled_planned(path, waker, profiled, plans, strategy));
  steps.mark("Session::new (load + elaborate)");
  TRY(session->set_ports(set_words));

  WinApp& app = *TRY(sorvel::trace::span("WinApp::new", [&]() -> Result<WinApp*> {
    vistrel_paint::fonts::Fonts fonts = TRY(sorvel::trace::span(
        "font_context (the shipped faces)", vistrel_paint::fonts::font_context));
    // Never destroyed: the workers may still be running when the process ends.
    return new WinApp(std::move(session), std::move(fonts), *shell.release(), std::move(reporter));
  }));
  if (app.reporter()) (void)app.reporter()->refresh(app.session());
  steps.at("run_app");
  TRY(app.create());
  Result<> ran = app.run();
  if (!ran) {
    log::record(log::Level::Error, base::format("event loop error: {}", ran.error()));
    if (app.reporter()) (void)app.reporter()->refresh(app.session());
  }
  if (app.reporter()) app.reporter()->finish();
  std::fflush(nullptr);
  // Static destructors would race the workers.
  std::_Exit(ran ? 0 : 1);
}

WinApp::WinApp(std::unique_ptr<session::Session> session, vistrel_paint::fonts::Fonts fonts,
               platform::shell::Shell& shell, std::unique_ptr<Reporter> reporter)
    : session_(std::move(session)),
      fonts_(std::move(fonts)),
      shell_(shell),
      reporter_(std::move(reporter)) {}

void WinApp::say(std::string text) {
  log::record(log::Level::Info, text);
  notice_.emplace(std::move(text), Clock::now() + notice_life);
}

Result<> WinApp::run() {
  while (true) {
    idle();
    bool channels_ran = false;
    if (win_ && win_->dirty && !(win_->not_before && *win_->not_before > Clock::now())) {
      if (Result<> drawn = redraw(); !drawn) {
        win_->dirty = true;
        win_->not_before = Clock::now() + std::chrono::milliseconds(250);
      } else {
        channels_ran = win_->ran_channels;
      }
    }
    std::optional<Clock::time_point> deadline = wake_at();
    if (channels_ran) deadline = Clock::now();
    for (const platform::shell::Event& event : shell_.wait(deadline)) {
      if (!handle(event)) return {};
    }
  }
}

}  // namespace vistrel::window
