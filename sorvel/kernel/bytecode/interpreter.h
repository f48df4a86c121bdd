// Runs the code of a bytecode program over the registers, port words and scratch planes that a
// machine keeps for it.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "sorvel/kernel/bytecode/program.h"
#include "sorvel/kernel/bytecode/scratch.h"

namespace sorvel::kernel::bytecode {

enum class Ending : std::uint8_t {
  Completed,
  GuardFalse,  ///< The step did not fire, and wrote nothing.
};

/// Which share of each shared loop a run takes, and how far it has gone through them: at stage
/// 2k + 1 inside the k-th and 2k + 2 after it, so that of the endings of the shares of one run,
/// the one at the least stage, and of those in the first share, comes first in site order.
/// The planes of `SharedAlloc` come from `planes`, in turn. A run of no shares only tests the
/// guard (see `Program::guard_tested_alone`).
struct RunShare {
  std::uint64_t share = 0;
  std::uint64_t shares = 1;
  std::uint64_t stage = 0;
  SharedScratch* planes = nullptr;
  std::size_t next_plane = 0;
  /// The instructions that the run has taken so far, each turn of a loop counting the whole of its
  /// body, even where a branch passes over some of it.
  std::uint64_t instructions = 0;
};

/// At the program's width. `registers` holds the program's registers and `ports` its port words;
/// the scratch planes of an earlier run are released first. A failure is a code for
/// `Program::sentence`.
Result<Ending, std::uint32_t> interpret(const Program& program, Word* registers, Word* ports,
                                        Scratch& scratch, RunShare& share);

/// What a run of many steps asks for, and how far it has gone.
struct StepRun {
  std::uint64_t most = 0;
  /// Whether it stops short of a step that writes what the states hold.
  bool until_repeat = false;
  std::uint64_t completed = 0;
  std::uint64_t instructions = 0;  ///< Those that the last step that completed took.
};

/// Runs the program's `StepCode` over the same registers and port words as `interpret` runs its
/// code, until `steps.most` steps have completed, or one does not complete, or, when asked, one
/// writes what the states hold. Answers how the last step ended; the states' registers then hold
/// what the last that completed wrote.
Result<Ending, std::uint32_t> interpret_steps(const Program& program, Word* registers, Word* ports,
                                              Scratch& scratch, RunShare& share, StepRun& steps);

}  // namespace sorvel::kernel::bytecode
