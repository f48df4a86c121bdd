// The execution account: a snapshot of a run, set out for the user at a level of `--show`.
#pragma once

#include <cstddef>

#include "sorvel-cli/readout/execution.h"
#include "sorvel-cli/readout/settings.h"

namespace sorvel_cli::readout {

pretty::Doc execution_doc(const Execution& execution, Level level, std::size_t width);

/// The same, unstyled.
Lines execution_piped(const Execution& execution, Level level, std::size_t width);

/// The columns of standard error, or 100 when it is no terminal.
std::size_t account_width();

/// Writes the unstyled account to standard error, as a run with no live readout does at its stop.
void print_account(const Execution& execution, Level level);

}  // namespace sorvel_cli::readout
