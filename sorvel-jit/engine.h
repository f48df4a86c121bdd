// The back ends that run kernels, and the choice among them. The choice rests on counts and never
// on a clock, so a document runs the same way every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/function_ref.h"
#include "sorvel-jit/kernel.h"
#include "sorvel/graph/strategy.h"

namespace sorvel_jit::engine {

using sorvel::strategy::automatic;
using sorvel::strategy::Engine;

/// One row of the table in engine.cpp.
struct Backend {
  Target target;
  bool on_device;
  /// The refusals of a request, which come before those of its lowering.
  Result<> (*accept)(Realization realization, Purpose purpose);
  Result<std::unique_ptr<Kernel>> (*build)(lower::Unit unit);
};

std::span<const Backend> backends();

/// Null for a target that nothing here runs.
const Backend* backend(Target target);

/// Builds the unit that `lowered` gives on the back end of the realization, and times both.
Result<std::unique_ptr<Kernel>> compile(
    Realization realization, Purpose purpose,
    base::FunctionRef<Result<lower::Unit>(Realization)> lowered);

/// Loads the module that a named engine compiles to, so that a run on an engine that cannot be had
/// fails at its start, saying what was looked for and where, rather than leaving its work to the
/// evaluator. The device's nodes, and its batches at f64, run on the module too. Under "auto"
/// bytecode takes the module's work, as it says where the module would have repaid itself.
Result<> load(Engine engine);

/// Whether `compile` failed only because a stop cut it short. That tells nothing of the unit, which
/// is compiled again when it is next asked for.
bool was_stopped(std::string_view failure);

/// What one run of a kernel is thought to cost. Both counts saturate.
struct Work {
  std::uint64_t volume = 0;      ///< The sites of the largest field that it walks.
  std::uint64_t operations = 0;  ///< Sites times chain length, over all its passes.
};

/// How many nanoseconds bytecode takes, more than the module, for a run of so many operations as
/// the host counts them, where it shares its loops out over `shares` threads.
std::uint64_t bytecode_nanoseconds(std::uint64_t operations, std::size_t shares);
/// The same for a run that bytecode took, from the instructions that it counted.
std::uint64_t bytecode_nanoseconds(const Executed& run);

/// Whether bytecode takes about as long, more than the module, as a module takes to compile for the
/// unit whose bytecode `code` counts; a unit that has none yet is weighed as the least one.
bool repays_module(std::uint64_t bytecode_nanoseconds, CodeCounts code);

/// Where a derived node runs; nothing leaves it to the evaluator. `spent` counts the operations of
/// its earlier runs on any engine, and `code` its bytecode, where it has been built.
std::optional<Target> target_for_node(Engine engine, Work work, std::uint64_t spent,
                                      CodeCounts code);

}  // namespace sorvel_jit::engine
