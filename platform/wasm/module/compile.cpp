// The runtime over LLVM: decode, translate, optimise, generate code, and link it into the process.
#include <llvm/ExecutionEngine/Orc/CompileUtils.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/TargetSelect.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/os/module.h"
#include "platform/wasm/module/decode.h"
#include "platform/wasm/module/optimize.h"
#include "platform/wasm/module/translate.h"
#include "platform/wasm/runtime.h"

namespace platform::wasm {
namespace {

namespace orc = llvm::orc;

base::Failure failure(llvm::Error error) {
  return base::fail("native code cannot be made: {}", llvm::toString(std::move(error)));
}

template <class T>
Result<T> checked(llvm::Expected<T> expected) {
  if (!expected) return failure(expected.takeError());
  return std::move(*expected);
}

class NativeInstance final : public Instance {
 public:
  NativeInstance(orc::LLJIT& jit, orc::JITDylib& library) : jit_(jit), library_(library) {}

  ~NativeInstance() override {
    llvm::consumeError(jit_.getExecutionSession().removeJITDylib(library_));
  }

  Result<> link(std::unique_ptr<llvm::MemoryBuffer> object, const Decoded& module) {
    code_bytes_ = object->getBufferSize();
    TRY(define_sanitizer_symbols());
    if (auto error = jit_.addObjectFile(library_, std::move(object))) {
      return failure(std::move(error));
    }
    for (const Decoded::Function& function : module.functions) {
      orc::ExecutorAddr address = TRY(checked(jit_.lookup(library_, function.name)));
      exports_[function.name] = address.toPtr<void*>();
    }
    return {};
  }

  std::size_t code_bytes() const override { return code_bytes_; }

 private:
  /// Code instrumented for the thread sanitizer copies through `__tsan_memmove` and its kin,
  /// which the sanitizer of g++ 12 does not export; its own `memmove` and the others check the
  /// same.
  Result<> define_sanitizer_symbols() {
#ifdef __SANITIZE_THREAD__
    orc::SymbolMap symbols;
    auto add = [&](const char* name, void* address) {
      symbols[jit_.mangleAndIntern(name)] = {orc::ExecutorAddr::fromPtr(address),
                                             llvm::JITSymbolFlags::Exported};
    };
    add("__tsan_memmove", reinterpret_cast<void*>(&std::memmove));
    add("__tsan_memcpy", reinterpret_cast<void*>(&std::memcpy));
    add("__tsan_memset", reinterpret_cast<void*>(&std::memset));
    if (auto error = library_.define(orc::absoluteSymbols(std::move(symbols)))) {
      return failure(std::move(error));
    }
#endif
    return {};
  }

  void* address_of(std::string_view name) const override {
    auto found = exports_.find(name);
    return found == exports_.end() ? nullptr : found->second;
  }

  orc::LLJIT& jit_;
  orc::JITDylib& library_;
  std::map<std::string, void*, std::less<>> exports_;
  std::size_t code_bytes_ = 0;
};

/// An instruction that writes only the low lanes of a vector register, as a conversion of an
/// integer to a Real does, waits for whatever last wrote that register. The code generator picks
/// the register that it believes was written longest ago, and clears it first only where that was
/// within 128 instructions; but it does not count a call as writing the registers that
/// the call may change, so in a loop that calls a library function it can pick a register that
/// the call has just written, and each pass then waits for the call of the pass before it to end.
/// Clearing the register before every such instruction costs one instruction that the processor
/// does not execute, and lets the passes of such a loop overlap: a loop of `sin(0.5 * i)` takes
/// 1.1 rather than 1.9 ms for 100,000 sites.
void clear_before_partial_writes() {
  constexpr std::string_view option = "undef-reg-clearance";
  llvm::StringMap<llvm::cl::Option*>& options = llvm::cl::getRegisteredOptions();
  auto found = options.find(llvm::StringRef(option.data(), option.size()));
  // The option may be given once in a process, and each runtime starts a backend.
  if (found == options.end() || found->second->getNumOccurrences() > 0) return;
  // Further than any instruction of a function can lie from the start of the function.
  found->second->addOccurrence(0, found->first(), "1073741824");
}

struct Backend {
  orc::JITTargetMachineBuilder target;
  std::unique_ptr<orc::LLJIT> jit;
};

Result<Backend> start_backend() {
  llvm::InitializeNativeTarget();
  llvm::InitializeNativeTargetAsmPrinter();
  clear_before_partial_writes();
  auto target = TRY(checked(orc::JITTargetMachineBuilder::detectHost()));
  target.getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
  target.setCodeGenOptLevel(llvm::CodeGenOptLevel::Default);
  // A code generator for a JIT assumes by default that code and its constants may lie anywhere, and
  // reaches each constant through an absolute address in a register. The linker places an object's
  // code beside its constants and reaches what lies outside through stubs, so the constants of a
  // loop are read relative to the code instead: a vector operation reads its constant operand
  // directly, and no register is given over to holding the constant's address. The code is
  // position-independent, for the small model alone would also read a table of constants at an
  // index through its absolute address in 32 bits, which memory above 2 GiB does not fit.
  target.setCodeModel(llvm::CodeModel::Small);
  target.setRelocationModel(llvm::Reloc::PIC_);
  auto jit = TRY(checked(orc::LLJITBuilder()
                             .setJITTargetMachineBuilder(target)
                             .setPlatformSetUp(orc::setUpInactivePlatform)
                             .create()));
  return Backend{std::move(target), std::move(jit)};
}

class LlvmRuntime final : public Runtime {
 public:
  Result<std::unique_ptr<Instance>> compile(std::span<const std::uint8_t> module,
                                            std::span<const HostFunction> host,
                                            const std::atomic<bool>& stop) override {
    if (!backend_) return base::Failure(backend_.error());
    Decoded decoded = TRY(decode(module));
    auto object = TRY(generate(decoded, host, stop));

    auto library = backend_->jit->createJITDylib(std::to_string(++libraries_));
    if (!library) return failure(library.takeError());
    auto instance = std::make_unique<NativeInstance>(*backend_->jit, *library);
    TRY(instance->link(std::move(object), decoded));
    return instance;
  }

 private:
  /// Each call has a context and a target machine of its own, so threads share no compiler state.
  /// A stop is heeded between the passes and before code generation, which is one pass over each
  /// function.
  Result<std::unique_ptr<llvm::MemoryBuffer>> generate(const Decoded& decoded,
                                                       std::span<const HostFunction> host,
                                                       const std::atomic<bool>& stop) const {
    orc::JITTargetMachineBuilder target = backend_->target;
    std::unique_ptr<llvm::TargetMachine> machine = TRY(checked(target.createTargetMachine()));
    llvm::LLVMContext context;
    context.setDiscardValueNames(true);
    llvm::Module module("kernel", context);
    module.setDataLayout(machine->createDataLayout());
    module.setTargetTriple(machine->getTargetTriple().str());

    TRY(translate(decoded, host, module));
    optimize(module, *machine, stop);
    if (stop.load(std::memory_order_relaxed)) return base::fail("{}", stopped_sentence);
    return checked(orc::SimpleCompiler(*machine)(module));
  }

  Result<Backend> backend_ = start_backend();
  std::atomic<std::size_t> libraries_ = 0;
};

}  // namespace
}  // namespace platform::wasm

PLATFORM_MODULE(platform::wasm::Runtime, platform::wasm::LlvmRuntime)
