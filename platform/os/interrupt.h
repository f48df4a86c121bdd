// Ctrl-C as a request to stop, which the program answers at its next safe point. A run takes
// SIGTERM and SIGHUP, which a scheduler, `timeout` or a closed terminal sends, as Ctrl-C too, and
// a session as the end of its input.
#pragma once

#include <atomic>
#include <memory>

namespace platform::os {

/// From now on Ctrl-C raises the flag. Another one while it is raised ends the process, as if it
/// were not caught, once the drafts are removed. A process that was started with the signal
/// ignored goes on ignoring it.
void catch_interrupts();

/// As `catch_interrupts`, for SIGTERM and SIGHUP as well. Only for a process that ends after its
/// run: one that went on to wait for input, as a session does, would not be ended by them.
void catch_stop_signals();

/// For a session that reads its input until the end: from now on SIGTERM and SIGHUP raise the flag,
/// as Ctrl-C does, and also end standard input, so that a session that waits for a line ends as at
/// the end of its input, and one that runs stops first. Ctrl-C is left as it is.
void end_input_on_stop_signals();

/// For whoever polls it, such as an evaluator.
std::shared_ptr<const std::atomic<bool>> interrupt_flag();

bool is_interrupted();

/// The signal that last raised the flag: SIGINT, SIGTERM or SIGHUP.
int interrupting_signal();

/// Lowers the flag, and says whether it was raised. A signal that ended standard input leaves it
/// raised, so that whatever would run before the session ends stops at once.
bool take_interrupt();

/// Returns after `seconds`, which may be infinite, or as soon as the flag is raised.
void sleep_until_interrupted(double seconds);

/// Makes sure that Ctrl-C calls `leave_raw_mode`, whether or not it is caught.
void restore_terminal_on_interrupt();

}  // namespace platform::os
