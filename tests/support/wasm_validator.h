// Judges WebAssembly modules with wabt's validator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test {

using Module = std::vector<std::uint8_t>;

/// For each module, what the validator says against it: empty when it is valid.
std::vector<std::string> validate_wasm(std::span<const Module> modules);

}  // namespace test
