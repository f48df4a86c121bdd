// Ctrl-C as a request to stop, which the program answers at its next safe point.
#pragma once

#include <atomic>
#include <memory>

namespace platform::os {

/// From now on Ctrl-C raises the flag. Another one while it is raised ends the process, as if it
/// were not caught. A process that was started with the signal ignored goes on ignoring it.
void catch_interrupts();

/// For whoever polls it, such as an evaluator.
std::shared_ptr<const std::atomic<bool>> interrupt_flag();

bool is_interrupted();

/// Lowers the flag, and says whether it was raised.
bool take_interrupt();

/// Returns after `seconds`, which may be infinite, or as soon as the flag is raised.
void sleep_until_interrupted(double seconds);

/// Makes sure that Ctrl-C calls `leave_raw_mode`, whether or not it is caught.
void restore_terminal_on_interrupt();

}  // namespace platform::os
