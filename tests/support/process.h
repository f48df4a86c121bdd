// Runs the program, and the outside tools that judge its output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

struct Outcome {
  int status = 0;  ///< The exit status, or 128 plus the signal that ended the process.
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;                     ///< Standard input.
  std::string folder;                    ///< The working directory, when not this process's own.
  std::vector<std::string> environment;  ///< Added variables, each as NAME=VALUE.
};

/// Runs a command to its end. A program that is not on the PATH gives status 127.
Outcome run(const std::vector<std::string>& command, const RunOptions& options = {});

/// Runs the built `sorvel`. The test's target must name `sorvel-program`. What it says on standard
/// error must be in the document's words (`expect_own_words`).
Outcome run_sorvel(std::vector<std::string> arguments, const RunOptions& options = {});

/// Runs a script under the Python that has Debian's NumPy, SciPy and h5py.
Outcome run_python(std::string_view script, const RunOptions& options = {});

}  // namespace test
