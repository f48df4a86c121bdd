// The back ends that run kernels, and the choice among them. The choice rests on counts and never
// on a clock, so a document runs the same way every time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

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

/// What one run of a kernel is thought to cost. Both counts saturate.
struct Work {
  std::uint64_t volume = 0;      ///< The sites of the largest field that it walks.
  std::uint64_t operations = 0;  ///< Sites times chain length, over all its passes.
};

/// Whether so many operations take about as long on bytecode as a module takes to compile.
bool repays_module(std::uint64_t operations);

/// Where a derived node runs; nothing leaves it to the evaluator. `spent` counts the operations of
/// its earlier runs.
std::optional<Target> target_for_node(Engine engine, Work work, std::uint64_t spent);

}  // namespace sorvel_jit::engine
