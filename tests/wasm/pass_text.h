// Runs one of the module's passes over a function written as LLVM's text, for the tests of passes.
#pragma once

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <cstddef>
#include <string>

namespace platform::wasm {

/// The text of the module that `text` describes after `Pass` has run over each of its functions;
/// or what went wrong, where the text does not parse or the pass leaves the module invalid.
template <class Pass>
std::string text_after(const std::string& text) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic error;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
  if (!module) return "unparsed: " + error.getMessage().str();

  llvm::LoopAnalysisManager loops;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager call_graph;
  llvm::ModuleAnalysisManager modules;
  llvm::PassBuilder builder;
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

/// How many times `part` stands in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace platform::wasm
