// Writes a kernel unit as a WebAssembly module that exports one function:
//
//     run(block, part, parts) -> 0 when it completed, `guard_false`, or a failure code of
//                                fail_codes.h
//
// `block` is the address of the run's words in the linear memory, laid out as `Layout` says. Of
// each loop that `shared` names, the run takes the contiguous block of passes that is share `part`
// of `parts` (0 of 1 is them all), and runs everything else whole. A run of no parts, where
// `shared` names a guard's test, only tests the guard, and gives 0 where it holds. A module of a
// unit that carries its states (`lower::carried_states`), where `shared` names no loop, takes as
// many steps in one run as `Layout::steps` asks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "platform/wasm/encoder.h"
#include "platform/wasm/memory.h"
#include "sorvel-jit/wasm/layout.h"
#include "sorvel/kernel/lower/carried_states.h"
#include "sorvel/kernel/lower/shared_loops.h"

namespace sorvel_jit::wasm {

using platform::wasm::Address;

inline constexpr std::string_view run_export = "run";
inline constexpr std::int32_t guard_false = -1;

/// Where a constant table lies, placed by the host before the module is written.
using PlaceTable = base::FunctionRef<Result<Address>(const Plane& samples)>;

/// The unit must be in the serial form that `make_serial` gives; `shared` names the loops of its
/// body that a run shares out, of those that `shared_loops` gives.
Result<platform::wasm::Bytes> generate(const lower::Unit& unit, const Layout& layout,
                                       const lower::SharedLoops& shared, PlaceTable place_table);

}  // namespace sorvel_jit::wasm
