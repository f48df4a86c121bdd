#include "sorvel-jit/wasm/kernel_module.h"

#include <cstring>

#include "platform/os/pool.h"
#include "sorvel-jit/wasm/generate.h"
#include "sorvel-jit/wasm/modules.h"
#include "sorvel/kernel/lower/carried_states.h"

namespace sorvel_jit::wasm {

lower::SharedLoops loops_to_share(const lower::Unit& unit) {
  if (platform::os::usable_cores() == 1) return {};
  lower::SharedLoops shared = lower::shared_loops(unit, platform::os::least_waited_work());
  if (shared.fixed_work && *shared.fixed_work < platform::os::least_shared_work()) return {};
  return shared;
}

KernelModule::KernelModule(const lower::Unit& unit, const Layout& layout)
    : layout_(layout), shared_(loops_to_share(unit)), carried_(lower::carried_states(unit)) {}

Result<> KernelModule::compile(const lower::Unit& unit) {
  instance_ = TRY(compiled_over(unit, shared_));
  run_ = instance_->function<std::int32_t, Address, std::int64_t, std::int64_t>(run_export);
  if (!carried_.empty() && !shared_.statements.empty()) unshared_unit_ = unit;
  return {};
}

RunFunction KernelModule::run_alone_steps() {
  if (!unshared_unit_) return run_;
  if (!unshared_) {
    Result<std::shared_ptr<const platform::wasm::Instance>> instance =
        compiled_over(*unshared_unit_, {});
    if (!instance) return nullptr;
    unshared_ = *std::move(instance);
  }
  return unshared_->function<std::int32_t, Address, std::int64_t, std::int64_t>(run_export);
}

Result<std::shared_ptr<const platform::wasm::Instance>> KernelModule::compiled_over(
    const lower::Unit& unit, const lower::SharedLoops& shared) {
  auto place_table = [&](const Plane& samples) -> Result<Address> {
    BlockRef block = Block::allocate(samples.bytes());
    if (!block) return base::fail("out of memory");
    std::memcpy(block->data(), samples.data(), samples.bytes());
    tables_.push_back(block);
    return block->address();
  };
  return compiled(TRY(generate(unit, layout_, shared, place_table)));
}

}  // namespace sorvel_jit::wasm
