// Runs one of the module's passes over a function written as LLVM's text, for the tests of passes.
#pragma once

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include <cstddef>
#include <memory>
#include <string>

namespace platform::wasm {

/// The text of the module that `text` describes after `Pass` has run over each of its functions;
/// or what went wrong, where the text does not parse or the pass leaves the module invalid. Without
/// a `machine`, the pass takes a vector register to hold four bytes.
template <class Pass>
std::string text_after(const std::string& text, llvm::TargetMachine* machine = nullptr) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic error;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
  if (!module) return "unparsed: " + error.getMessage().str();

  llvm::LoopAnalysisManager loops;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager call_graph;
  llvm::ModuleAnalysisManager modules;
  llvm::PassBuilder builder(machine);
  builder.registerModuleAnalyses(modules);
  builder.registerCGSCCAnalyses(call_graph);
  builder.registerFunctionAnalyses(functions);
  builder.registerLoopAnalyses(loops);
  builder.crossRegisterProxies(loops, functions, call_graph, modules);
  llvm::FunctionPassManager passes;
  passes.addPass(Pass());
  for (llvm::Function& function : *module) {
    if (!function.isDeclaration()) passes.run(function, functions);
  }

  std::string printed;
  llvm::raw_string_ostream out(printed);
  if (llvm::verifyModule(*module, &out)) return "invalid: " + printed;
  module->print(out, nullptr);
  return printed;
}

/// The same on a processor of the x86-64 family named `cpu`, whose vector registers the pass sees.
template <class Pass>
std::string text_after_on(const std::string& text, const std::string& cpu) {
  llvm::InitializeNativeTarget();
  const std::string triple = "x86_64-unknown-linux-gnu";
  std::string error;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, error);
  if (!target) return "no target: " + error;
  std::unique_ptr<llvm::TargetMachine> machine(
      target->createTargetMachine(triple, cpu, "", llvm::TargetOptions(), std::nullopt));
  return text_after<Pass>(text, machine.get());
}

/// How many times `part` stands in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace platform::wasm
