#include "tests/support/wasm_validator.h"

#include <map>

#include "base/format.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace test {

std::vector<std::string> validate_wasm(std::span<const Module> modules) {
  Scratch scratch;
  std::map<Module, std::string> verdicts;  // Many kernels compile to the same module.
  std::vector<std::string> found;
  for (const Module& module : modules) {
    auto [known, fresh] = verdicts.try_emplace(module);
    if (fresh) {
      std::string path = scratch.write(
          "kernel.wasm",
          std::string_view(reinterpret_cast<const char*>(module.data()), module.size()));
      Outcome outcome = run({"wasm-validate", "--enable-memory64", path});
      if (outcome.status == 127) {
        known->second = "wasm-validate is missing: install wabt";
      } else if (outcome.status != 0) {
        known->second = base::format("wasm-validate: {}{}", outcome.out, outcome.err);
      }
    }
    found.push_back(known->second);
  }
  return found;
}

}  // namespace test
