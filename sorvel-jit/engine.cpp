#include "sorvel-jit/engine.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "sorvel-jit/bytecode/kernel.h"
#include "sorvel-jit/gpu/kernel.h"
#include "sorvel-jit/shares.h"
#include "sorvel-jit/wasm/kernel.h"
#include "sorvel/present/trace.h"

namespace sorvel_jit::engine {
namespace {

constexpr Backend backend_table[] = {
    {Target::Bytecode, false, bytecode::accept, bytecode::build},
    {Target::Wasm, false, wasm::accept, wasm::build},
    {Target::Wgsl, true, gpu::accept, gpu::build},
};

// Nothing smaller than these is hosted on that engine.
constexpr std::uint64_t least_bytecode_operations = 256;
constexpr std::uint64_t least_module_operations = 8192;
constexpr std::uint64_t least_module_volume = 2048;
/// Under `auto` a node stays on the evaluator until its runs there add up to so many operations,
/// as the host counts them, since a small one is evaluated sooner than its bytecode is built. The
/// bytecode of a state's initial value in bench/ at 8² takes 0.4 to 0.7 million instructions to
/// build, and the evaluator 140 to 310 for each operation, so 1,300 to 3,200 operations repay it.
constexpr std::uint64_t least_bytecode_spent = 1024;

// A move to the module is weighed in the time that it takes and the time that it saves. The
// figures come from whole runs of the documents of bench/, each engine named, at sides of 8 to
// 512, on 15 cores and on one (`taskset -c 3`), and from callgrind, which counts 23,000 to 71,000
// instructions of compiling for each byte of a unit's bytecode. To calibrate them again, read the
// module's compile time from `SORVEL_TRACE=1 sorvel run DOC --steps 2 --strategy engine=wasm`
// against the bytecode's size in `--show detail` under `engine=bytecode`, and a step's time from
// the difference of two lengths of run on each engine.

/// The compile of a module is thought to take so long, and so much more for each byte of bytecode.
/// The figures are fitted to the modules of the updates and initial states of bench/, whose
/// bytecode takes 528 bytes (lorenz, 15 to 18 ms) to 9.4 kB (heat with `if`, 114 to 133 ms). The
/// compile strays from them by as much as half either way, as the size of the code says little of
/// what the optimiser makes of it: heat with clauses takes 43 to 54 ms for 8.9 kB, and life 90 to
/// 146 ms for 7.4 kB.
constexpr std::uint64_t module_fixed_nanoseconds = 11'000'000;
constexpr std::uint64_t module_nanoseconds_per_code_byte = 7'500;
/// What an operation as the host counts it costs bytecode on one thread more than it costs the
/// module: bytecode takes 2.7 to 3.8 ns at a site of a field of 64² and some 3 ns in a step without
/// one, the module a tenth of that or less.
constexpr std::uint64_t bytecode_picoseconds_per_operation = 2'600;
/// The same for an instruction that bytecode counted: a step on one thread takes 2.4 ns for each
/// (heat with `if`) to 4.7 ns (nbody, whose instructions take roots and divide), at 512² and 2,048
/// bodies; most take near 3 ns.
constexpr std::uint64_t bytecode_picoseconds_per_instruction = 2'800;

/// How many times as quick a run of bytecode is on so many threads as on one, as a power of their
/// count: the documents of bench/ at 512² and 2,048 bodies take 3.3 to 4.3 times less on 5 threads,
/// and the stencils 6 to 10 times less on 15.
constexpr double bytecode_sharing_power = 0.8;

/// On one thread, from work that takes so long there.
std::uint64_t shared_out(std::uint64_t picoseconds, std::size_t shares) {
  double speedup =
      std::pow(static_cast<double>(std::max<std::size_t>(shares, 1)), bytecode_sharing_power);
  return static_cast<std::uint64_t>(static_cast<double>(picoseconds) / speedup / 1000.0);
}

}  // namespace

std::span<const Backend> backends() { return backend_table; }

const Backend* backend(Target target) {
  const Backend* found = std::ranges::find(backend_table, target, &Backend::target);
  return found == std::end(backend_table) ? nullptr : found;
}

Result<std::unique_ptr<Kernel>> compile(
    Realization realization, Purpose purpose,
    base::FunctionRef<Result<lower::Unit>(Realization)> lowered) {
  const Backend* row = backend(realization.target);
  if (!row) return base::fail("no engine runs {} kernels", target_name(realization.target));
  auto begun = std::chrono::steady_clock::now();
  TRY(row->accept(realization, purpose));
  std::unique_ptr<Kernel> kernel = TRY(row->build(TRY(lowered(realization))));
  kernel->compile_time = std::chrono::steady_clock::now() - begun;
  if (sorvel::trace::on()) {
    sorvel::trace::mark(base::format("compile a {} kernel", words(row->target).column),
                        kernel->compile_time);
  }
  return kernel;
}

std::uint64_t bytecode_nanoseconds(std::uint64_t operations, std::size_t shares) {
  return shared_out(base::saturating_mul(operations, bytecode_picoseconds_per_operation), shares);
}

std::uint64_t bytecode_nanoseconds(const Executed& run) {
  return shared_out(base::saturating_mul(run.instructions, bytecode_picoseconds_per_instruction),
                    run.shares);
}

bool repays_module(std::uint64_t bytecode_nanoseconds, std::size_t code_bytes) {
  std::uint64_t compile_nanoseconds = base::saturating_add(
      module_fixed_nanoseconds, base::saturating_mul(code_bytes, module_nanoseconds_per_code_byte));
  return bytecode_nanoseconds >= compile_nanoseconds;
}

std::optional<Target> target_for_node(Engine engine, Work work, std::uint64_t spent,
                                      std::size_t code_bytes) {
  if (engine == Target::Evaluator) return std::nullopt;
  bool suits_module =
      work.volume >= least_module_volume || work.operations >= least_module_operations;
  std::uint64_t with_this_run = base::saturating_add(spent, work.operations);
  std::uint64_t cost = bytecode_nanoseconds(with_this_run, shares_for(work.operations));
  bool wants_module =
      engine == automatic ? repays_module(cost, code_bytes) : engine != Target::Bytecode;
  if (suits_module && wants_module) return Target::Wasm;
  if (work.operations < least_bytecode_operations) return std::nullopt;
  if (engine == automatic && with_this_run < least_bytecode_spent) return std::nullopt;
  return Target::Bytecode;
}

}  // namespace sorvel_jit::engine
