// The host functions that a kernel module imports: the mathematics of the evaluator at each width,
// scratch planes, the shares of a shared loop, and colours.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/wasm/format.h"
#include "platform/wasm/runtime.h"
#include "sorvel-jit/vocabulary.h"

namespace sorvel_jit::wasm {

using platform::wasm::Signature;

/// The import that computes a function of `info(fun).arity` Reals at `width`. Min, Max, Sqrt,
/// Abs, IsNan and ILog2 have instructions of their own.
std::string function_import(lower::Fun fun, Width width);

/// scratch_alloc(count, log2 of the sample's bytes) gives a block for `count` samples, or 0.
inline constexpr std::string_view scratch_alloc = "scratch_alloc";
/// shared_alloc(count, log2 of the sample's bytes) gives the block of a plane that every share of
/// a run writes a part of, or 0: the n-th call of each share gives the same.
inline constexpr std::string_view shared_alloc = "shared_alloc";
/// scratch_free(address) gives a block back.
inline constexpr std::string_view scratch_free = "scratch_free";
/// share_start(lower, upper, part, parts) gives the first pass of share `part` of `parts` of a loop
/// from `lower` while below `upper`, as `lower::share_start` does.
inline constexpr std::string_view share_start = "share_start";
/// share_wait() returns once every other share of the run has come to the same wait or ended, as
/// `platform::os::wait_for_parts` does, and gives 1 where none had ended, else 0.
inline constexpr std::string_view share_wait = "share_wait";
/// color_oklch(out, lightness, chroma, hue) writes the four f64 channels of the colour at `out`.
inline constexpr std::string_view color_oklch = "color_oklch";

/// The signature of a name above, or of a `function_import` at `width`.
Signature import_signature(std::string_view name, Width width);

/// What every import is bound to.
std::span<const platform::wasm::HostFunction> host_functions();

/// The scratch planes of the runs on one thread, which `scratch_alloc` and `scratch_free` use.
class Scratch;

/// Makes the runs on this thread use `scratch` until the next call.
void use_scratch(Scratch* scratch);

class SharedScratch;

/// Makes the next run on this thread take its shared planes from `shared`, from the first on.
void use_shared_scratch(SharedScratch* shared);

}  // namespace sorvel_jit::wasm
