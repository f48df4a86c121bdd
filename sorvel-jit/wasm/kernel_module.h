// The module of one kernel's unit, compiled to native code: its constant tables placed in the
// linear memory before it is written, and, where it carries its states and shares loops out, the
// module of the same unit that shares none, which a run of many steps takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/wasm/runtime.h"
#include "sorvel-jit/wasm/blocks.h"
#include "sorvel-jit/wasm/layout.h"
#include "sorvel/kernel/lower/shared_loops.h"

namespace sorvel_jit::wasm {

/// The loops that a run of the unit shares out: none in a process that runs on one core, nor where
/// a run does too little work ever to be shared. The module then holds no code to take a share, and
/// the optimiser sees each loop's own bounds, which makes both the code and its compile shorter.
lower::SharedLoops loops_to_share(const lower::Unit& unit);

/// The module's `run`, over the linear memory's base.
using RunFunction = std::int32_t (*)(std::byte*, Address, std::int64_t, std::int64_t);

class KernelModule {
 public:
  /// `layout` lays out the words of the unit's runs, and outlives the module.
  KernelModule(const lower::Unit& unit, const Layout& layout);

  Result<> compile(const lower::Unit& unit);

  /// The loops that a run of one step shares out.
  const lower::SharedLoops& shared() const { return shared_; }
  /// The states that the module carries from step to step.
  std::span<const Slot> carried() const { return carried_; }

  RunFunction run() const { return run_; }

  /// What takes a run of many steps, which runs on one thread: where the module shares loops out,
  /// and so takes one step a run, one that shares none, of the same words, compiled at the first
  /// such run; else the module's own. None where it cannot be compiled.
  RunFunction run_alone_steps();

  std::size_t code_bytes() const { return instance_->code_bytes(); }

 private:
  /// The module of the unit that shares out the loops that `shared` names, its tables placed in
  /// the linear memory.
  Result<std::shared_ptr<const platform::wasm::Instance>> compiled_over(
      const lower::Unit& unit, const lower::SharedLoops& shared);

  const Layout& layout_;
  lower::SharedLoops shared_;
  std::vector<Slot> carried_;
  std::vector<BlockRef> tables_;
  std::shared_ptr<const platform::wasm::Instance> instance_;
  RunFunction run_ = nullptr;
  /// Where the module carries states and shares loops out: the unit, for a module that shares
  /// none, and that module once a run of many steps has compiled it.
  std::optional<lower::Unit> unshared_unit_;
  std::shared_ptr<const platform::wasm::Instance> unshared_;
};

}  // namespace sorvel_jit::wasm
