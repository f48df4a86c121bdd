// Compiles a module to native code for this processor, to be run in-process.
//
// The runtime trusts its modules, which we write ourselves: it checks no address and raises no
// trap, so an instruction that would trap has no defined result. Float arithmetic is neither fused
// nor reordered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace platform::wasm {

/// What an import of the same name is bound to. It has the import's own signature.
struct HostFunction {
  std::string_view name;
  void* address;
  /// Its result depends on its arguments alone and it touches no memory, so a call can be moved,
  /// shared or dropped.
  bool pure;
  /// Where set, `address` is a C function of one complex number at the width of the import's two
  /// arguments, the real and the imaginary part, and the import gives this part of its value: 0
  /// the real, 1 the imaginary. Pure calls of both parts of one number become one call.
  std::optional<std::uint8_t> complex_part = std::nullopt;
};

/// The native code of a module, freed when it is destroyed. It has no state, so any number of
/// threads can run it at once.
class Instance {
 public:
  virtual ~Instance() = default;

  /// An exported function, or null. Its first parameter is `Memory::base`, and its own follow.
  template <class R, class... Params>
  auto function(std::string_view name) const {
    return reinterpret_cast<R (*)(std::byte*, Params...)>(address_of(name));
  }

  virtual std::size_t code_bytes() const = 0;

 private:
  virtual void* address_of(std::string_view name) const = 0;
};

class Runtime {
 public:
  /// Loads the compiler on first use, which takes some milliseconds.
  static const Result<Runtime*>& shared();

  /// Safe from any thread. Once `stop` is raised, the compile skips what is left of its
  /// optimisation and fails with `stopped_sentence`.
  virtual Result<std::unique_ptr<Instance>> compile(std::span<const std::uint8_t> module,
                                                    std::span<const HostFunction> host,
                                                    const std::atomic<bool>& stop) = 0;

  static constexpr std::string_view stopped_sentence = "the compile was stopped";

 protected:
  ~Runtime() = default;
};

}  // namespace platform::wasm
