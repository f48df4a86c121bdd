#include "platform/wasm/module/optimize.h"

#include "platform/wasm/module/branch_choices.h"
#include "platform/wasm/module/lane_extremes.h"
#include "platform/wasm/module/modulus_tests.h"
#include "platform/wasm/module/nan_apart.h"
#include "platform/wasm/module/nan_guard.h"
#include "platform/wasm/module/nan_leaves.h"
#include "platform/wasm/module/narrow_compares.h"
#include "platform/wasm/module/overlap_tails.h"
#include "platform/wasm/module/pair_loops.h"
#include "platform/wasm/module/same_loads.h"
#include "platform/wasm/module/seal_offsets.h"
#include "platform/wasm/module/skip_untaken_arms.h"
#include "platform/wasm/module/split_tests.h"
#include "platform/wasm/module/unpack_chains.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/IVDescriptors.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Attributes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Transforms/Utils/LoopUtils.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::wasm {
namespace {

/// Asks unroll-and-jam to run neighbouring iterations of a loop side by side, where the one loop
/// inside it carries a float reduction in its own order: a sum, or a largest or least value that a
/// chain of selects keeps. Such a loop cannot be vectorised, but the jammed copies can, each
/// reduction in a lane of its own and still in its own order; so there are as many copies as a
/// vector register has lanes of the widest reduction. Whether the jam is sound is unroll-and-jam's
/// to decide: it leaves a nest with an exit or a dependence alone. The inner loop is not vectorised
/// itself: in order, its sum would stay one chain, where the jammed copies run one in each lane.
class MarkJams : public llvm::PassInfoMixin<MarkJams> {
 public:
  static constexpr llvm::StringLiteral spelling = "mark-jams";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses) {
    auto& loops = analyses.getResult<llvm::LoopAnalysis>(function);
    auto& target = analyses.getResult<llvm::TargetIRAnalysis>(function);
    unsigned vector_bits =
        target.getRegisterBitWidth(llvm::TargetTransformInfo::RGK_FixedWidthVector).getFixedValue();
    for (llvm::Loop* outer : loops.getLoopsInPreorder()) {
      if (outer->getSubLoops().size() != 1) continue;
      llvm::Loop& inner = *outer->getSubLoops().front();
      if (!inner.isInnermost()) continue;
      unsigned widest = ordered_reduction_bits(inner);
      if (widest == 0 || vector_bits / widest < 2) continue;
      llvm::addStringMetadataToLoop(outer, "llvm.loop.unroll_and_jam.count", vector_bits / widest);
      llvm::addStringMetadataToLoop(&inner, "llvm.loop.vectorize.enable", 0);
    }
    return llvm::PreservedAnalyses::all();
  }

 private:
  /// The width of the widest float reduction of `loop` that must keep its order, or 0.
  static unsigned ordered_reduction_bits(llvm::Loop& loop) {
    unsigned widest = 0;
    for (llvm::PHINode& phi : loop.getHeader()->phis()) {
      llvm::RecurrenceDescriptor reduction;
      bool summed = llvm::RecurrenceDescriptor::isReductionPHI(&phi, &loop, reduction) &&
                    reduction.hasExactFPMath();
      if (!summed && !chosen_in_turn(phi, loop)) continue;
      widest = std::max(widest, phi.getType()->getScalarSizeInBits());
    }
    return widest;
  }

  /// Whether a pass of `loop` takes the float that `phi` carries only through selects, each of
  /// which keeps the value so far or takes another, as a largest value is kept in order. The
  /// vectoriser does not take such a chain for a reduction unless NaNs and signed zeros may be
  /// ignored, and then it would regroup it.
  static bool chosen_in_turn(llvm::PHINode& phi, llvm::Loop& loop) {
    llvm::BasicBlock* latch = loop.getLoopLatch();
    if (!phi.getType()->isFloatingPointTy() || !latch) return false;
    llvm::SmallPtrSet<const llvm::Value*, 32> seen;
    std::vector<const llvm::Value*> unvisited = {phi.getIncomingValueForBlock(latch)};
    while (!unvisited.empty()) {
      const llvm::Value* value = unvisited.back();
      unvisited.pop_back();
      if (value == &phi) return true;
      const auto* choice = llvm::dyn_cast<llvm::SelectInst>(value);
      if (!choice || !loop.contains(choice) || !seen.insert(choice).second) continue;
      unvisited.push_back(choice->getTrueValue());
      unvisited.push_back(choice->getFalseValue());
    }
    return false;
  }
};

// A kernel is one function of counted loops, so this is the part of the usual pipeline that such
// loops need: promote locals, move invariants out, unroll the tiny loops, jam the nests that sum in
// order, vectorise, take what a loop unrolled last stores straight to where the same pass loads it
// again, tidy up, pair the passes of the loops whose inner loops wait on a chain of arithmetic,
// test first what needs no call, and last decide on the squares the comparisons of a modulus with
// a bound that need no call, with their answers taken straight to the branches;
// then put the dear arms of the choices that a loop makes afresh at each pass behind a branch that
// skips them where no choice takes them, and branch on the choices that a loop's chain from pass to
// pass waits on, once nothing is left that would fold them back into selects; take the least and
// the largest of two floats apart from their tests for a NaN, which the combiner would join again;
// and at the end freeze the offsets that the rows start from, for code generation. Taking a loop's
// packed chains apart needs the block before the loop to be its own, which a loop left by several
// exits to one store of its states may have lost, so the loops are given that block again first.
//
// Most of the time of a compile goes to combining instructions and, in code generation, to strength
// reduction, whose cost grows with the loops and the addresses in each. So the locals are combined
// once they are in registers and the loops are rotated, not also before; and the remainder that
// vectorising leaves after a loop of known length, a few passes at most, is unrolled, so that it
// is no longer a loop to reduce. Each local of a module is a slot of one type, read and written
// whole, which promoting to registers takes as it is: scalar replacement would first work out how
// to split each slot, over a function that the rims of a box make many times the size of its loop.
//
// An inner loop whose count is read as it runs, as that of a walk over a field, stands behind a
// test that it runs at all, and unroll-and-jam leaves a nest with such a branch inside it alone.
// The checks at the head of a run have mostly answered that test already: that a field has sites,
// in the same conjunction as its box check. Constraint elimination takes the answer from there,
// where instcombine looks only at the branch just above and `gvn` only at the comparison as
// written, before the loops are rotated for the jam; so a walk jams as the loop over a range of
// the same length does.
//
// A loop that is unrolled only once vectorising has left it, such as the site loop of a few bodies
// whose pulls call the library, is unrolled after `gvn` has forwarded stores, so a store of one
// step and the load of the same word by the next step of the pass meet only then. Left to the
// processor, a load that the vectoriser pairs over two stores of other widths waits for both to
// reach the cache.
//
// A loop of bytes is ended at its last whole vector just before vectorising, and its last passes
// run again as one more vector, so that the vectoriser takes the widest vectors for it.
constexpr const char* pipeline =
    "function("
    "simplifycfg,mem2reg,early-cse<memssa>,simplifycfg,"
    "correlated-propagation,reassociate,"
    "loop-mssa(loop-instsimplify,loop-simplifycfg,loop-rotate,licm,"
    "simple-loop-unswitch<nontrivial>),"
    "simplifycfg,instcombine<no-verify-fixpoint>,"
    "loop(loop-idiom,indvars,loop-deletion,loop-unroll-full),"
    "same-loads,gvn,instcombine<no-verify-fixpoint>,dse,adce,loop-mssa(licm),"
    "constraint-elimination,simplifycfg,"
    "loop(loop-rotate),lane-extremes,mark-jams,loop(loop-unroll-and-jam),loop(indvars),early-cse,"
    "narrow-compares,aggressive-instcombine,overlap-tails,loop-vectorize,"
    "loop-unroll<O2;no-partial;no-runtime;no-peeling;no-profile-peeling;no-upperbound>,"
    "early-cse<memssa>,instcombine<no-verify-fixpoint>,"
    "simplifycfg<no-keep-loops;hoist-common-insts;sink-common-insts>,"
    "slp-vectorizer,vector-combine,loop-simplify,unpack-chains,instcombine<no-verify-fixpoint>,"
    "loop-mssa(licm),"
    "simplifycfg,"
    "pair-loops,early-cse,instcombine<no-verify-fixpoint>,simplifycfg,split-tests,modulus-tests,"
    "simplifycfg,skip-untaken-arms,branch-choices,nan-guard,nan-leaves,nan-apart,seal-offsets"
    ")";

#ifdef __SANITIZE_THREAD__
// Under the thread sanitizer the generated code reports its own reads and writes too, for it is
// what touches the linear memory that the threads of a shared run must keep apart. Instrumented
// before the pipeline, the accesses keep their widths, where the sanitizer would leave a wider
// vector than it checks unseen.
constexpr bool report_accesses = true;
#else
constexpr bool report_accesses = false;
#endif

/// Adds the pass of ours that `name` spells, where one does.
template <class... Passes>
bool add_pass_named(llvm::StringRef name, llvm::FunctionPassManager& passes) {
  return ((name == Passes::spelling && (passes.addPass(Passes()), true)) || ...);
}

/// A float sum that keeps its order is no reduction that the vectoriser may split into lanes, so by
/// default a loop that holds one is not vectorised at all, and a walk that sums the sites that a
/// test keeps, beside a count of them, tests and counts one site at a time. Vectorised in order,
/// each vector of samples is added to the one sum lane by lane, as the loop added them, and what
/// the loop does beside the sum runs in lanes. The option is the process's.
void vectorise_ordered_sums() {
  constexpr std::string_view option = "force-ordered-reductions";
  llvm::StringMap<llvm::cl::Option*>& options = llvm::cl::getRegisteredOptions();
  auto found = options.find(llvm::StringRef(option.data(), option.size()));
  if (found == options.end() || found->second->getNumOccurrences() > 0) return;
  found->second->addOccurrence(0, found->first(), "true");
}

}  // namespace

void optimize(llvm::Module& module, llvm::TargetMachine& machine, const std::atomic<bool>& stop) {
  // Several compiles may start at once.
  static std::once_flag ordered_sums;
  std::call_once(ordered_sums, vectorise_ordered_sums);
  llvm::LoopAnalysisManager loops;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager call_graph;
  llvm::ModuleAnalysisManager modules;
  llvm::PassInstrumentationCallbacks instrumentation;
  instrumentation.registerShouldRunOptionalPassCallback(
      [&](llvm::StringRef, const llvm::Any&) { return !stop.load(std::memory_order_relaxed); });
  llvm::PassBuilder builder(&machine, llvm::PipelineTuningOptions(), std::nullopt,
                            &instrumentation);
  builder.registerModuleAnalyses(modules);
  builder.registerCGSCCAnalyses(call_graph);
  builder.registerFunctionAnalyses(functions);
  builder.registerLoopAnalyses(loops);
  builder.crossRegisterProxies(loops, functions, call_graph, modules);
  builder.registerPipelineParsingCallback([](llvm::StringRef name,
                                             llvm::FunctionPassManager& passes,
                                             llvm::ArrayRef<llvm::PassBuilder::PipelineElement>) {
    return add_pass_named<LaneExtremes, MarkJams, NarrowCompares, OverlapTails, UnpackChains,
                          PairLoops, SplitTests, ModulusTests, SkipUntakenArms, BranchChoices,
                          NanGuard, NanLeaves, NanApart, SealOffsets, SameLoads>(name, passes);
  });

  llvm::ModulePassManager passes;
  if (report_accesses) {
    for (llvm::Function& function : module) function.addFnAttr(llvm::Attribute::SanitizeThread);
    llvm::cantFail(builder.parsePassPipeline(passes, "tsan-module,function(tsan)"));
  }
  llvm::cantFail(builder.parsePassPipeline(passes, pipeline));
  passes.run(module, modules);
}

}  // namespace platform::wasm
