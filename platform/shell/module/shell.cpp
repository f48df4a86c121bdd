#include "platform/shell/shell.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include "platform/os/module.h"

namespace platform::shell {
namespace {

constexpr std::pair<SDL_Keycode, Key> named_keys[] = {
    {SDLK_SPACE, Key::Space},      {SDLK_RETURN, Key::Enter}, {SDLK_KP_ENTER, Key::Enter},
    {SDLK_ESCAPE, Key::Escape},    {SDLK_TAB, Key::Tab},      {SDLK_LEFT, Key::Left},
    {SDLK_RIGHT, Key::Right},      {SDLK_UP, Key::Up},        {SDLK_DOWN, Key::Down},
    {SDLK_HOME, Key::Home},        {SDLK_END, Key::End},      {SDLK_PAGEUP, Key::PageUp},
    {SDLK_PAGEDOWN, Key::PageDown}};

/// SDL's state belongs to the process, so there can be one shell.
std::atomic<bool> shell_is_open = false;

base::Failure sdl_error() { return base::fail("{}", SDL_GetError()); }

Size pixel_size_of(SDL_Window* window) {
  int width = 0, height = 0;
  SDL_Vulkan_GetDrawableSize(window, &width, &height);
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

double scale_of(SDL_Window* window) {
  int logical_width = 0;
  SDL_GetWindowSize(window, &logical_width, nullptr);
  return logical_width > 0 ? 1.0 * pixel_size_of(window).width / logical_width : 1;
}

std::optional<Event> window_event(const SDL_WindowEvent& event) {
  SDL_Window* window = SDL_GetWindowFromID(event.windowID);
  if (!window) return std::nullopt;
  switch (event.event) {
    // The `SDL_QUIT` that follows the same click is not reported.
    case SDL_WINDOWEVENT_CLOSE: return CloseRequested{};
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      const Size size = pixel_size_of(window);
      return Resized{size.width, size.height};
    }
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED: return Exposed{};
    case SDL_WINDOWEVENT_FOCUS_GAINED: return FocusChanged{true};
    case SDL_WINDOWEVENT_FOCUS_LOST: return FocusChanged{false};
    case SDL_WINDOWEVENT_LEAVE: return PointerLeft{};
    default: return std::nullopt;
  }
}

std::optional<Event> pointer_motion(const SDL_MouseMotionEvent& event) {
  SDL_Window* window = SDL_GetWindowFromID(event.windowID);
  if (!window) return std::nullopt;
  const double scale = scale_of(window);
  return PointerMoved{event.x * scale, event.y * scale};
}

/// Rounded up, so that a wait does not end just short of its deadline and spin.
int milliseconds_until(Shell::Instant deadline) {
  const Shell::Instant now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  const auto left = std::min<Shell::Instant::duration>(deadline - now, std::chrono::hours(24));
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

class SdlWindow final : public Window {
 public:
  explicit SdlWindow(SDL_Window* window) : window_(window, SDL_DestroyWindow) {}

  Size pixel_size() const override { return pixel_size_of(window_.get()); }
  double scale() const override { return scale_of(window_.get()); }

  void set_cursor(Cursor cursor) override {
    SDL_SetCursor(cursor == Cursor::Hand ? hand_.get() : SDL_GetDefaultCursor());
  }

  void request_focus() override { SDL_RaiseWindow(window_.get()); }

  Result<void*> create_surface(void* instance) override {
    VkSurfaceKHR surface = nullptr;
    if (!SDL_Vulkan_CreateSurface(window_.get(), static_cast<VkInstance>(instance), &surface)) {
      return sdl_error();
    }
    return surface;
  }

 private:
  std::unique_ptr<SDL_Window, decltype(&SDL_DestroyWindow)> window_;
  std::unique_ptr<SDL_Cursor, decltype(&SDL_FreeCursor)> hand_{
      SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND), SDL_FreeCursor};
};

class SdlShell final : public Shell {
 public:
  ~SdlShell() override {
    SDL_Quit();
    shell_is_open = false;
  }

  Result<> open() {
    // SDL would otherwise fall back on a window that nobody sees. SDL_VIDEODRIVER still wins. An
    // empty WAYLAND_DISPLAY names no display, and trying one anyway makes libwayland print.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && *wayland ? "wayland,x11" : "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL's defaults suit a game, which takes over the desktop.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      return base::fail("a window needs an X11 or Wayland display, and none could be opened: {}",
                        SDL_GetError());
    }
    SDL_StartTextInput();
    return {};
  }

  Result<std::unique_ptr<Window>> create_window(const std::string& title, Size size) override {
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                         static_cast<int>(size.width), static_cast<int>(size.height),
                         SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) return sdl_error();
    return std::make_unique<SdlWindow>(window);
  }

  std::vector<Event> wait(std::optional<Instant> deadline) override {
    std::vector<Event> events;
    while (true) {
      for (SDL_Event raw; SDL_PollEvent(&raw);) {
        if (std::optional<Event> event = translate(raw)) events.push_back(*std::move(event));
      }
      const int timeout = deadline ? milliseconds_until(*deadline) : -1;
      if (!events.empty() || timeout == 0) return events;
      SDL_WaitEventTimeout(nullptr, timeout);
    }
  }

  // SDL's queue is bounded, so it holds at most one wake of each kind.
  void wake(std::uint8_t kind) override {
    if (wake_is_queued_[kind].exchange(true)) return;
    SDL_Event event{.user = {.type = SDL_USEREVENT, .code = kind}};
    if (SDL_PushEvent(&event) != 1) wake_is_queued_[kind] = false;
  }

 private:
  std::optional<Event> translate(const SDL_Event& event) {
    switch (event.type) {
      case SDL_WINDOWEVENT: return window_event(event.window);
      case SDL_MOUSEMOTION: return pointer_motion(event.motion);
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_LEFT) return std::nullopt;
        return Button{event.button.state == SDL_PRESSED};
      case SDL_MOUSEWHEEL: return Wheel{event.wheel.preciseY};
      case SDL_KEYDOWN: return key_down(event.key.keysym);
      case SDL_TEXTINPUT:
        // The space bar has already been reported as a key.
        if (std::string_view(event.text.text) == " ") return std::nullopt;
        return KeyPressed{Key::Character, event.text.text, shift_};
      case SDL_USEREVENT: {
        const auto kind = static_cast<std::uint8_t>(event.user.code);
        wake_is_queued_[kind] = false;
        return Woken{kind};
      }
      default: return std::nullopt;
    }
  }

  std::optional<Event> key_down(const SDL_Keysym& pressed) {
    shift_ = (pressed.mod & KMOD_SHIFT) != 0;
    for (const auto& [code, key] : named_keys) {
      if (code == pressed.sym) return KeyPressed{.key = key, .shift = shift_};
    }
    return std::nullopt;
  }

  /// As of the last key press; text input does not carry it.
  bool shift_ = false;
  std::array<std::atomic<bool>, 256> wake_is_queued_{};
};

class ShellModule final : public Module {
 public:
  Result<std::unique_ptr<Shell>> open_shell() override {
    if (shell_is_open.exchange(true)) return base::fail("this process already has an event loop");
    auto shell = std::make_unique<SdlShell>();
    TRY(shell->open());
    return shell;
  }
};

}  // namespace
}  // namespace platform::shell

PLATFORM_MODULE(platform::shell::Module, platform::shell::ShellModule)
