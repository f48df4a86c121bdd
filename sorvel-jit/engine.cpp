#include "sorvel-jit/engine.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "platform/wasm/runtime.h"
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
// 512, on 15 cores, on 5 (`taskset -c 10-14`) and on one. To calibrate them again, read the
// module's compile time from `SORVEL_TRACE=1 sorvel run DOC --steps 2 --strategy engine=wasm`
// against the counts of the unit's bytecode, which the same trace under `engine=bytecode` tells
// beside each compile, and a step's time from the difference of two lengths of run on each
// engine.

/// The compile of a module is thought to take so long, and so much more for each instruction of
/// bytecode: more for one in a loop, which the optimiser rotates, unrolls and vectorises, and more
/// again for a checked Int operation there, whose overflow leaves the loop by a branch of its own.
/// The figures are fitted to the 93 modules of the updates, initial states and derived nodes of
/// the documents of bench/ and bench/shapes/, compiled on one core: lorenz takes 15 to 30 ms for
/// 22 instructions, none in a loop; heat with clauses 28 ms for 127, 63 in loops; heat with `if`
/// 60 ms for 831, 790 in loops and 68 of them checked; life 51 to 79 ms for 373, 330 and 42; and
/// the cube with `if` 121 ms for 1,993, 1,921 and 174. The estimate strays from the compile by a
/// factor of 1.6 on the root mean square of its logarithm; at most it overrates a small module
/// 3.5 times, and underrates one 2.4 times.
constexpr std::uint64_t module_fixed_nanoseconds = 15'000'000;
constexpr std::uint64_t module_nanoseconds_per_straight_instruction = 64'000;
constexpr std::uint64_t module_nanoseconds_per_looped_instruction = 50'000;
constexpr std::uint64_t module_nanoseconds_per_looped_ring = 1'000'000;
/// What an operation as the host counts it costs bytecode on one thread more than it costs the
/// module: bytecode takes 2.7 to 3.8 ns at a site of a field of 64² and some 3 ns in a step without
/// one; 2.4 ns at a site of life at 512², and 5.9 ns at one of a field of 4 million sites that is a
/// long chain of arithmetic. The module takes a tenth of that or less.
constexpr std::uint64_t bytecode_picoseconds_per_operation = 3'000;
/// The same for an instruction that bytecode counted: a step on one thread takes 2.3 ns for each
/// (heat with `if`) to 4.7 ns (nbody, whose instructions take roots and divide), at 512² and 2,048
/// bodies; life takes 2.5 ns and heat with clauses 3.4 ns.
constexpr std::uint64_t bytecode_picoseconds_per_instruction = 2'600;

/// How many times as quick a run of bytecode is on so many threads as on one, as a power of their
/// count: a step of heat and life at 512² takes 4.5 to 5.0 times less on 5 threads, and 12 to 13
/// times less on 15; one of nbody at 1,024 bodies 3.9 times less on 5.
constexpr double bytecode_sharing_power = 0.93;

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
    // Bytecode's counts weigh the module's compile, so they are told beside the time of its own.
    CodeCounts code = kernel->bytecode_counts();
    std::string counts =
        row->target == Target::Bytecode
            ? base::format(" of {} instructions, {} in loops, {} checked rings",
                           code.straight + code.looped, code.looped, code.looped_rings)
            : std::string();
    sorvel::trace::mark(base::format("compile a {} kernel{}", words(row->target).column, counts),
                        kernel->compile_time);
  }
  return kernel;
}

Result<> load(Engine engine) {
  if (engine != Target::Wasm && engine != Target::Wgsl) return {};
  if (const Result<platform::wasm::Runtime*>& runtime = platform::wasm::Runtime::shared();
      !runtime) {
    return base::fail("the engine \"{}\" cannot run here — {}", sorvel::strategy::spelling(engine),
                      runtime.error());
  }
  return {};
}

bool was_stopped(std::string_view failure) {
  return failure == platform::wasm::Runtime::stopped_sentence;
}

std::uint64_t bytecode_nanoseconds(std::uint64_t operations, std::size_t shares) {
  return shared_out(base::saturating_mul(operations, bytecode_picoseconds_per_operation), shares);
}

std::uint64_t bytecode_nanoseconds(const Executed& run) {
  return shared_out(base::saturating_mul(run.instructions, bytecode_picoseconds_per_instruction),
                    run.shares);
}

bool repays_module(std::uint64_t bytecode_nanoseconds, CodeCounts code) {
  std::uint64_t compile_nanoseconds = module_fixed_nanoseconds +
                                      code.straight * module_nanoseconds_per_straight_instruction +
                                      code.looped * module_nanoseconds_per_looped_instruction +
                                      code.looped_rings * module_nanoseconds_per_looped_ring;
  return bytecode_nanoseconds >= compile_nanoseconds;
}

std::optional<Target> target_for_node(Engine engine, Work work, std::uint64_t spent,
                                      CodeCounts code) {
  if (engine == Target::Evaluator) return std::nullopt;
  bool suits_module =
      work.volume >= least_module_volume || work.operations >= least_module_operations;
  std::uint64_t with_this_run = base::saturating_add(spent, work.operations);
  std::uint64_t cost = bytecode_nanoseconds(with_this_run, shares_for(work.operations));
  bool wants_module = engine == automatic ? repays_module(cost, code) : engine != Target::Bytecode;
  if (suits_module && wants_module) return Target::Wasm;
  if (work.operations < least_bytecode_operations) return std::nullopt;
  if (engine == automatic && with_this_run < least_bytecode_spent) return std::nullopt;
  return Target::Bytecode;
}

}  // namespace sorvel_jit::engine
