#include "platform/wasm/module/unpack_chains.h"

#include <gmock/gmock.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <string>

namespace platform::wasm {
namespace {

/// A loop of `steps` passes that carries `p`, a packed pair, from `%start`, with `body` making its
/// next value `%q`; the pair is read after the loop too.
std::string stepping(const std::string& body) {
  return "define <2 x double> @step(<2 x double> %start, i64 %steps, ptr %out) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %i = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %p = phi <2 x double> [ %start, %entry ], [ %q, %loop ]\n" +
         body +
         "  %next = add i64 %i, 1\n"
         "  %more = icmp ult i64 %next, %steps\n"
         "  br i1 %more, label %loop, label %done\n"
         "done:\n"
         "  ret <2 x double> %q\n"
         "}\n";
}

/// The loop's text after the pass, from its label to the block after it.
std::string loop_after_pass(const std::string& text) {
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
  passes.addPass(UnpackChains());
  for (llvm::Function& function : *module) passes.run(function, functions);

  std::string printed;
  llvm::raw_string_ostream out(printed);
  if (llvm::verifyModule(*module, &out)) return "invalid: " + printed;
  module->print(out, nullptr);
  std::size_t start = printed.find("loop:");
  return printed.substr(start, printed.find("done:") - start);
}

TEST(UnpackChains, TakesApartALoopWhoseLanesMixAndLeavesPackedOneWhoseLanesStayApart) {
  struct Case {
    const char* shape;
    std::string body;
    bool unpacked;
  };
  const Case cases[] = {
      {"each lane pulled by the other, through a shuffle",
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %pull = fmul <2 x double> %swapped, <double -0.1, double 0.1>\n"
       "  %q = fadd <2 x double> %p, %pull\n",
       true},
      {"a lane computed from both and put in its place",
       "  %x = extractelement <2 x double> %p, i64 0\n"
       "  %y = extractelement <2 x double> %p, i64 1\n"
       "  %xx = fmul double %x, %x\n"
       "  %dy = fsub double %xx, %y\n"
       "  %moved = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 "
       "poison>\n"
       "  %slope = insertelement <2 x double> %moved, double %dy, i64 1\n"
       "  %step = fmul <2 x double> %slope, <double 0.01, double 0.01>\n"
       "  %q = fadd <2 x double> %p, %step\n",
       true},
      {"lanes compared as integers, the loop leaving when both are unchanged",
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %q = fmul <2 x double> %swapped, <double 0.5, double 2.0>\n"
       "  %bits = bitcast <2 x double> %q to <2 x i64>\n"
       "  %was = bitcast <2 x double> %p to <2 x i64>\n"
       "  %same = icmp eq <2 x i64> %bits, %was\n"
       "  %first = extractelement <2 x i1> %same, i64 0\n"
       "  store i1 %first, ptr %out\n",
       true},
      {"lanes that stay apart", "  %q = fmul <2 x double> %p, <double 0.9, double 0.95>\n", false},
      {"mixing lanes, but the pair stored at each pass",
       "  %swapped = shufflevector <2 x double> %p, <2 x double> poison, <2 x i32> <i32 1, i32 0>\n"
       "  %q = fadd <2 x double> %p, %swapped\n"
       "  store <2 x double> %q, ptr %out\n",
       false},
  };
  for (const Case& test : cases) {
    std::string loop = loop_after_pass(stepping(test.body));
    EXPECT_EQ(loop.find("<2 x double>") == std::string::npos, test.unpacked) << test.shape << ":\n"
                                                                             << loop;
    if (test.unpacked) {
      EXPECT_THAT(loop, testing::HasSubstr("phi double")) << test.shape;
    }
  }
}

}  // namespace
}  // namespace platform::wasm
