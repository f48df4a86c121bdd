#include "platform/os/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/os/draft.h"
#include "platform/os/terminal.h"

namespace platform::os {
namespace {

constinit std::atomic<bool> catching = false;
constinit std::atomic<bool> interrupted = false;
constinit std::atomic<int> interrupting = SIGINT;

/// An eventfd. Any thread may take the signal, so a sleeper cannot count on being woken by it.
constinit std::atomic<int> wakeup = -1;

/// Open on /dev/null once SIGTERM and SIGHUP are to end standard input, which is then put in its
/// place.
constinit std::atomic<int> input_end = -1;

/// Whether a stop signal has ended standard input: the session is ending, and the flag stays.
constinit std::atomic<bool> input_ended = false;

/// Who sent the signal that last raised the flag, and when, by the monotonic clock.
constinit std::atomic<pid_t> raised_by = 0;
constinit std::atomic<std::int64_t> raised_at = 0;

/// A stop that `timeout` or a kill of the process group sends reaches the process twice, to its
/// own id and to its group's, a moment apart; the second is no request of its own.
constexpr std::int64_t echo_nanoseconds = 100'000'000;

std::int64_t monotonic_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool echoes_the_raise(int signal, const siginfo_t& sender, std::int64_t now) {
  return signal == interrupting && sender.si_code == SI_USER && sender.si_pid == raised_by &&
         now - raised_at < echo_nanoseconds;
}

void on_stop_signal(int signal, siginfo_t* sender, void*) {
  int saved_errno = errno;
  leave_raw_mode();
  std::int64_t now = monotonic_nanoseconds();
  if (catching && interrupted && echoes_the_raise(signal, *sender, now)) {
    errno = saved_errno;
    return;
  }
  bool again = interrupted.exchange(true);
  interrupting = signal;
  raised_by = sender->si_code == SI_USER ? sender->si_pid : 0;
  raised_at = now;
  if (!catching || again) {
    remove_drafts();
    ::signal(signal, SIG_DFL);
    raise(signal);
  }
  // A read that the signal cut short starts again, and meets the end of the input.
  if (signal != SIGINT && input_end >= 0) {
    dup2(input_end, STDIN_FILENO);
    input_ended = true;
  }
  eventfd_write(wakeup, 1);
  errno = saved_errno;
}

/// Unless the process was started with the signal ignored, or something else handles it.
void handle(int signal) {
  struct sigaction action {};
  if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) return;
  action.sa_sigaction = on_stop_signal;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(signal, &action, nullptr);
}

void start_catching() {
  if (wakeup < 0) wakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  catching = true;
}

}  // namespace

void restore_terminal_on_interrupt() { handle(SIGINT); }

void catch_interrupts() {
  start_catching();
  handle(SIGINT);
}

void catch_stop_signals() {
  start_catching();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) handle(signal);
}

void end_input_on_stop_signals() {
  start_catching();
  if (input_end < 0) input_end = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int signal : {SIGTERM, SIGHUP}) handle(signal);
}

std::shared_ptr<const std::atomic<bool>> interrupt_flag() {
  return {std::shared_ptr<void>(), &interrupted};
}

bool is_interrupted() { return interrupted.load(std::memory_order_relaxed); }

int interrupting_signal() { return interrupting; }

bool take_interrupt() { return input_ended ? interrupted.load() : interrupted.exchange(false); }

void sleep_until_interrupted(double seconds) {
  using Clock = std::chrono::steady_clock;
  constexpr double longest_wait = 3600;

  Clock::time_point start = Clock::now();
  while (!interrupted) {
    double left = seconds - std::chrono::duration<double>(Clock::now() - start).count();
    if (!(left > 0)) return;
    auto nanoseconds = static_cast<long>(std::min(left, longest_wait) * 1e9);
    timespec timeout{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    pollfd watched{wakeup, POLLIN, 0};
    eventfd_t wakeups = 0;
    if (ppoll(&watched, 1, &timeout, nullptr) > 0) eventfd_read(wakeup, &wakeups);
  }
}

}  // namespace platform::os
