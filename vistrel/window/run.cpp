#include "vistrel/window/run.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/format.h"
#include "platform/os/interrupt.h"
#include "vistrel/window/app.h"
#include "vistrel/window/idle.h"
#include "vistrel/window/input.h"
#include "vistrel/window/opening.h"
#include "vistrel/window/redraw.h"

namespace vistrel::window {
namespace {

/// How often the listener for Ctrl-C looks whether the event loop has taken the last one.
constexpr std::chrono::milliseconds interrupt_poll(10);

/// Ctrl-C in the terminal wakes the event loop, which answers it as it answers a close. The
/// thread waits until the loop has taken one before it listens for the next.
void hear_interrupts(platform::shell::Shell& shell) {
  platform::os::catch_interrupts();
  std::thread([&shell] {
    while (true) {
      platform::os::sleep_until_interrupted(std::numeric_limits<double>::infinity());
      shell.wake(static_cast<std::uint8_t>(session::Wake::Interrupt));
      while (platform::os::is_interrupted()) std::this_thread::sleep_for(interrupt_poll);
    }
  }).detach();
}

/// Until the window is closed. A failure ends the run.
Result<> run(App& app) {
  while (true) {
    idle(app);
    bool channels_ran = false;
    if (app.window && app.window->dirty &&
        !(app.window->not_before && *app.window->not_before > Clock::now())) {
      if (Result<> drawn = redraw(app); !drawn) {
        app.window->dirty = true;
        app.window->not_before = Clock::now() + std::chrono::milliseconds(250);
      } else {
        channels_ran = app.window->ran_channels;
      }
    }
    std::optional<Clock::time_point> deadline = wake_at(app);
    if (channels_ran) deadline = Clock::now();
    for (const platform::shell::Event& event : app.shell.wait(deadline)) {
      if (!handle(app, event)) return {};
    }
  }
}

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

  App& app = *TRY(sorvel::trace::span("WinApp::new", [&]() -> Result<App*> {
    vistrel_paint::fonts::Fonts fonts = TRY(sorvel::trace::span(
        "font_context (the shipped faces)", vistrel_paint::fonts::font_context));
    // Never destroyed: the workers may still be running when the process ends.
    return new App(std::move(session), std::move(fonts), *shell.release(), std::move(reporter));
  }));
  if (app.reporter) (void)app.reporter->refresh(*app.session);
  steps.at("run_app");
  TRY(open_window(app));
  hear_interrupts(app.shell);
  Result<> ran = run(app);
  if (!ran) {
    log::record(log::Level::Error, base::format("event loop error: {}", ran.error()));
    if (app.reporter) (void)app.reporter->refresh(*app.session);
  }
  if (app.reporter) app.reporter->finish();
  std::fflush(nullptr);
  // Static destructors would race the workers.
  std::_Exit(ran ? 0 : 1);
}

}  // namespace vistrel::window
