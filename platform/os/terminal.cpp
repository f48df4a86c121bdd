#include "platform/os/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/os/interrupt.h"

namespace platform::os {
namespace {

constexpr char escape = '\x1b';
constexpr char control_c = '\x03';
constexpr char control_z = '\x1a';

/// What follows the ESC.
constexpr std::pair<std::string_view, Key> key_sequences[] = {
    {"[A", Key::Up},    {"OA", Key::Up},   {"[B", Key::Down},    {"OB", Key::Down},
    {"[H", Key::Home},  {"OH", Key::Home}, {"[F", Key::End},     {"OF", Key::End},
    {"[1~", Key::Home}, {"[4~", Key::End}, {"[5~", Key::PageUp}, {"[6~", Key::PageDown},
};

/// The terminal that is in raw mode, or -1. `cooked` is written only while it is -1.
constinit std::atomic<int> raw_terminal = -1;
termios cooked;

constinit std::atomic<std::uint64_t> resumed = 0;

void on_resume(int) { resumed.fetch_add(1, std::memory_order_relaxed); }

/// A job in the background would be stopped for changing or reading its terminal.
bool is_in_background(int descriptor) {
  pid_t foreground = tcgetpgrp(descriptor);
  return foreground > 0 && foreground != getpgrp();
}

}  // namespace

bool is_terminal(int descriptor) { return isatty(descriptor) == 1; }

TerminalSize terminal_size(int descriptor) {
  winsize size{};
  if (ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return {};
  return {size.ws_row, size.ws_col};
}

bool enter_raw_mode(int descriptor) {
  if (is_in_background(descriptor)) return false;
  if (raw_terminal >= 0) return raw_terminal == descriptor;
  if (tcgetattr(descriptor, &cooked) != 0) return false;

  termios raw = cooked;
  raw.c_lflag = (raw.c_lflag & ~(ICANON | ECHO | IEXTEN)) | ISIG;
  raw.c_cc[VSUSP] = raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  restore_terminal_on_interrupt();
  raw_terminal = descriptor;
  bool entered = tcsetattr(descriptor, TCSANOW, &raw) == 0;
  // Again, since a Ctrl-C just before the change has taken the record away.
  raw_terminal = entered ? descriptor : -1;
  return entered;
}

void leave_raw_mode() {
  int descriptor = raw_terminal.exchange(-1);
  if (descriptor >= 0) tcsetattr(descriptor, TCSANOW, &cooked);
}

std::vector<Key> KeyParser::feed(std::string_view bytes) {
  std::vector<Key> keys;
  for (char byte : bytes) {
    if (std::optional<Key> key = take(byte)) keys.push_back(*key);
  }
  return keys;
}

std::optional<Key> KeyParser::take(char byte) {
  if (byte == escape || byte == control_c || byte == control_z) sequence_.clear();
  if (byte == control_c) return Key::Interrupt;
  if (byte == control_z) return Key::Suspend;
  if (sequence_.empty() && byte != escape) return std::nullopt;

  sequence_ += byte;
  bool is_parameter = sequence_.size() > 2 && byte >= ' ' && byte < '@';
  bool is_introducer = sequence_.size() == 2 && (byte == '[' || byte == 'O');
  if (byte == escape || is_introducer || is_parameter) return std::nullopt;

  std::string whole = std::exchange(sequence_, {});
  for (auto [spelling, key] : key_sequences) {
    if (whole.substr(1) == spelling) return key;
  }
  return std::nullopt;
}

std::optional<std::string> read_typed(int descriptor) {
  pollfd watched{descriptor, POLLIN, 0};
  int ready = poll(&watched, 1, 0);
  if (ready == 0) return "";
  char bytes[4096];
  ssize_t count = ready < 0 ? -1 : read(descriptor, bytes, sizeof bytes);
  if (count > 0) return std::string(bytes, count);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return "";
  return std::nullopt;
}

void raise_interrupt() { raise(SIGINT); }

void raise_suspend() { raise(SIGTSTP); }

std::uint64_t resumes() {
  static const bool counting = [] {
    struct sigaction action {};
    action.sa_handler = on_resume;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGCONT, &action, nullptr) == 0;
  }();
  return counting ? resumed.load(std::memory_order_relaxed) : 0;
}

}  // namespace platform::os
