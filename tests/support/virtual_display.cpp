#include "tests/support/virtual_display.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "base/text.h"
#include "platform/os/file.h"
#include "tests/support/process.h"

namespace test {
namespace {

/// xdotool has no command for this. A client message is 24 longs in all.
constexpr std::string_view send_delete_window = R"(
import ctypes as c, sys
x = c.CDLL("libX11.so.6")
x.XOpenDisplay.restype = c.c_void_p
display = c.c_void_p(x.XOpenDisplay(None))
window = int(sys.stdin.read())
protocols, delete = (x.XInternAtom(display, name, 0) for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW"))
message = (c.c_long * 24)(33, 0, 0, 0, window, protocols, 32, delete)
x.XSendEvent(display, c.c_ulong(window), 0, c.c_long(0), message)
x.XCloseDisplay(display)
)";

}  // namespace

VirtualDisplay::VirtualDisplay() {
  int ends[2];
  if (pipe(ends) != 0) base::unreachable("a test can make a pipe");
  const platform::os::File announcements(ends[0]);
  const std::string descriptor = std::to_string(ends[1]);
  server_ = fork();
  if (server_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execlp("Xvfb", "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0", "1280x800x24",
           "-fbdir", framebuffer_.folder().c_str(), "-noreset", "-nocursor", nullptr);
    _exit(127);
  }
  close(ends[1]);

  // The server picks a free display, and writes its number once it accepts clients.
  const std::string number = platform::os::read_all(announcements.descriptor()).value_or("");
  EXPECT_FALSE(number.empty()) << "Xvfb did not start";
  setenv("DISPLAY", base::format(":{}", base::trim(number)).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // Without a session bus, the window layer's message bus client forks a helper to start one, and
  // under the address sanitizer that child can hang in the allocator's lock.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
}

VirtualDisplay::~VirtualDisplay() {
  unsetenv("DISPLAY");
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
}

std::string VirtualDisplay::take_window(const std::string& title) const {
  const std::string id(base::trim(xdotool({"search", "--sync", "--onlyvisible", "--name", title})));
  xdotool({"windowmove", id, "0", "0", "windowfocus", "--sync", id});
  return id;
}

std::string VirtualDisplay::xdotool(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), {"timeout", "60", "xdotool"});
  const Outcome outcome = run(arguments);
  EXPECT_EQ(outcome.status, 0) << base::join(arguments, " ") << ": " << outcome.err;
  return outcome.out;
}

void VirtualDisplay::request_close(const std::string& window) const {
  const Outcome outcome = run_python(send_delete_window, {.input = window});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

std::uint32_t VirtualDisplay::pixel(std::uint32_t x, std::uint32_t y) const {
  return pixels(x, y, 1, 1).front();
}

// The file is an X window dump: a header of big-endian words, a colour map, and then the rows.
std::vector<std::uint32_t> VirtualDisplay::pixels(std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t width, std::uint32_t height) const {
  const std::string dump = framebuffer_.read("Xvfb_screen0");
  const auto word_at = [&](std::size_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, &dump.at(offset + 3) - 3, 4);
    return word;
  };
  const std::size_t header_bytes = ntohl(word_at(0));
  const std::size_t row_bytes = ntohl(word_at(48));
  const std::size_t color_map_bytes = 12 * ntohl(word_at(76));
  std::vector<std::uint32_t> colors;
  for (std::uint32_t row = y; row < y + height; ++row) {
    for (std::uint32_t column = x; column < x + width; ++column) {
      colors.push_back(word_at(header_bytes + color_map_bytes + row * row_bytes + 4 * column) &
                       0xffffff);
    }
  }
  return colors;
}

}  // namespace test
