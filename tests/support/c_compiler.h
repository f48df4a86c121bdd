// Judges emitted C by compiling and running it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace test {

/// Compiles a whole program with gcc, warnings as errors, under the address and undefined-behaviour
/// sanitizers, and runs it. When it does not compile, the outcome is the compiler's. A kernel that
/// fails aborts, with its sentence in `err`.
Outcome compile_and_run_c(std::string_view source, const RunOptions& options = {});

/// Only compiles, to an object that is thrown away, with the same warnings and these further flags.
Outcome compile_c(std::string_view source, const std::vector<std::string>& flags);

}  // namespace test
