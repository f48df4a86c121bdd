#include "tests/lowering/optimised.h"

#include <gtest/gtest.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/MemorySSA.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/wasm/module/decode.h"
#include "platform/wasm/module/optimize.h"
#include "platform/wasm/module/translate.h"
#include "sorvel-jit/wasm/generate.h"
#include "sorvel-jit/wasm/imports.h"

namespace sorvel::kernel::lower {
namespace {

/// The machine that the runtime compiles for: this processor, with no product and sum fused.
std::unique_ptr<llvm::TargetMachine> host_machine() {
  llvm::InitializeNativeTarget();
  llvm::Expected<llvm::orc::JITTargetMachineBuilder> builder =
      llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!builder) return nullptr;
  builder->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
  llvm::Expected<std::unique_ptr<llvm::TargetMachine>> machine = builder->createTargetMachine();
  return machine ? std::move(*machine) : nullptr;
}

/// Whether the store that `load` reads from, as memory's chain of definitions has it, is one of
/// the same pass of `loop`, outside the loops inside it.
bool reads_a_store_of_the_pass(llvm::LoadInst& load, llvm::Loop& loop, llvm::MemorySSA& memory,
                               const llvm::LoopInfo& loops) {
  llvm::MemoryAccess* clobber = memory.getWalker()->getClobberingMemoryAccess(&load);
  auto* definition = llvm::dyn_cast<llvm::MemoryDef>(clobber);
  if (!definition || memory.isLiveOnEntryDef(definition)) return false;
  auto* store = llvm::dyn_cast_or_null<llvm::StoreInst>(definition->getMemoryInst());
  return store && loops.getLoopFor(store->getParent()) == &loop;
}

/// The module's `run`, translated and optimised for this processor as the runtime does; `run` is
/// none, and the test fails, where there is no machine or the module does not translate.
struct Optimised {
  explicit Optimised(const platform::wasm::Bytes& module) {
    EXPECT_TRUE(machine) << "no target machine for this processor";
    Result<platform::wasm::Decoded> decoded = platform::wasm::decode(module);
    EXPECT_TRUE(decoded) << decoded.error();
    if (!machine || !decoded) return;
    native.setDataLayout(machine->createDataLayout());
    native.setTargetTriple(machine->getTargetTriple().str());
    Result<> translated =
        platform::wasm::translate(*decoded, sorvel_jit::wasm::host_functions(), native);
    EXPECT_TRUE(translated) << translated.error();
    if (!translated) return;
    std::atomic<bool> stop = false;
    platform::wasm::optimize(native, *machine, stop);
    run = native.getFunction(sorvel_jit::wasm::run_export);
    EXPECT_NE(run, nullptr);
  }

  std::unique_ptr<llvm::TargetMachine> machine = host_machine();
  llvm::LLVMContext context;
  llvm::Module native{"kernel", context};
  llvm::Function* run = nullptr;
};

}  // namespace

Result<platform::wasm::Bytes> module_of(const Unit& unit, const SharedLoops& shared) {
  sorvel_jit::wasm::Layout layout(unit);
  auto tables = [](const value::Plane&) -> Result<sorvel_jit::wasm::Address> { return 1 << 20; };
  return sorvel_jit::wasm::generate(unit, layout, shared, tables);
}

std::size_t stored_words_loaded_again(const platform::wasm::Bytes& module) {
  Optimised optimised(module);
  if (!optimised.run) return 0;
  llvm::Function& run = *optimised.run;
  llvm::LoopAnalysisManager loop_analyses;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager call_graph;
  llvm::ModuleAnalysisManager modules;
  llvm::PassBuilder builder(optimised.machine.get());
  builder.registerModuleAnalyses(modules);
  builder.registerCGSCCAnalyses(call_graph);
  builder.registerFunctionAnalyses(functions);
  builder.registerLoopAnalyses(loop_analyses);
  builder.crossRegisterProxies(loop_analyses, functions, call_graph, modules);
  llvm::MemorySSA& memory = functions.getResult<llvm::MemorySSAAnalysis>(run).getMSSA();
  const llvm::LoopInfo& loops = functions.getResult<llvm::LoopAnalysis>(run);
  std::size_t count = 0;
  for (llvm::Loop* loop : loops) {
    for (llvm::BasicBlock* block : loop->blocks()) {
      if (loops.getLoopFor(block) != loop) continue;
      for (llvm::Instruction& instruction : *block) {
        auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction);
        count += load && reads_a_store_of_the_pass(*load, *loop, memory, loops);
      }
    }
  }
  return count;
}

namespace {

/// How many instructions inside the loops of the module's `run`, once optimised, pass the test.
std::size_t count_in_loops(const platform::wasm::Bytes& module,
                           bool (*counts)(const llvm::Instruction&)) {
  Optimised optimised(module);
  if (!optimised.run) return 0;
  llvm::DominatorTree dominators(*optimised.run);
  llvm::LoopInfo loops(dominators);
  std::size_t count = 0;
  for (llvm::BasicBlock& block : *optimised.run) {
    if (loops.getLoopFor(&block)) count += std::ranges::count_if(block, counts);
  }
  return count;
}

}  // namespace

std::size_t loads_in_loops(const platform::wasm::Bytes& module) {
  return count_in_loops(module, [](const llvm::Instruction& instruction) {
    return llvm::isa<llvm::LoadInst>(instruction);
  });
}

std::size_t vector_instructions_in_loops(const platform::wasm::Bytes& module) {
  return count_in_loops(module, [](const llvm::Instruction& instruction) {
    return instruction.getType()->isVectorTy();
  });
}

std::size_t loops_left_early(const platform::wasm::Bytes& module) {
  Optimised optimised(module);
  if (!optimised.run) return 0;
  llvm::DominatorTree dominators(*optimised.run);
  llvm::LoopInfo loops(dominators);
  return std::ranges::count_if(loops.getLoopsInPreorder(), [](const llvm::Loop* loop) {
    llvm::SmallVector<llvm::BasicBlock*, 4> exiting;
    loop->getExitingBlocks(exiting);
    return exiting.size() > 1;
  });
}

std::size_t saturating_conversions_in_loops(const platform::wasm::Bytes& module) {
  return count_in_loops(module, [](const llvm::Instruction& instruction) {
    const auto* call = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction);
    return call && call->getIntrinsicID() == llvm::Intrinsic::fptosi_sat;
  });
}

std::size_t wide_quotients_in_loops(const platform::wasm::Bytes& module) {
  return count_in_loops(module, [](const llvm::Instruction& instruction) {
    const auto* quotient = llvm::dyn_cast<llvm::BinaryOperator>(&instruction);
    return quotient && quotient->isIntDivRem() && quotient->getType()->getScalarSizeInBits() == 64;
  });
}

std::size_t overlap_tests(const platform::wasm::Bytes& module) {
  Optimised optimised(module);
  if (!optimised.run) return 0;
  return std::ranges::count_if(*optimised.run, [](const llvm::BasicBlock& block) {
    return block.getName().starts_with("vector.memcheck");
  });
}

std::size_t folds_in_lanes(const platform::wasm::Bytes& module) {
  return count_in_loops(module, [](const llvm::Instruction& instruction) {
    const auto* phi = llvm::dyn_cast<llvm::PHINode>(&instruction);
    return phi && phi->getType()->isVectorTy() &&
           std::ranges::any_of(phi->incoming_values(), [](const llvm::Value* value) {
             const auto* constant = llvm::dyn_cast<llvm::Constant>(value);
             return constant && constant->getSplatValue();
           });
  });
}

}  // namespace sorvel::kernel::lower
