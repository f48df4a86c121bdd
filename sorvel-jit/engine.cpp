#include "sorvel-jit/engine.h"

#include <algorithm>

#include "base/checked.h"
#include "sorvel-jit/bytecode/kernel.h"
#include "sorvel-jit/gpu/kernel.h"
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

/// Loading the compiler and building a small module take some 60 ms, and an operation on bytecode
/// about 2 ns.
constexpr std::uint64_t operations_per_module = 30'000'000;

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

bool repays_module(std::uint64_t operations) { return operations >= operations_per_module; }

std::optional<Target> target_for_node(Engine engine, Work work, std::uint64_t spent) {
  if (engine == Target::Evaluator) return std::nullopt;
  bool suits_module =
      work.volume >= least_module_volume || work.operations >= least_module_operations;
  bool wants_module = engine == automatic
                          ? repays_module(base::saturating_add(spent, work.operations))
                          : engine != Target::Bytecode;
  if (suits_module && wants_module) return Target::Wasm;
  if (work.operations >= least_bytecode_operations) return Target::Bytecode;
  return std::nullopt;
}

}  // namespace sorvel_jit::engine
