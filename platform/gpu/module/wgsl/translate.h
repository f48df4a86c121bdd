// WGSL in, GLSL out:  text ─lex, parse→ syntax::Module ─check→ Program ─print→ GLSL 4.50
//
// The subset has `bool`, `i32`, `u32` and `f32`, their vectors, matrices, arrays, structs, atomics,
// `texture_2d<f32>`, aliases, constants, every address space and every statement. Pointer
// parameters point to function or private variables. The operators and functions are those of
// builtins.cpp. Bindings are in group 0. Of the directives, only `enable primitive_index` is taken.
// Left out are `f16`, overrides, samplers, vertex attributes, and `@size` and `@align`.
//
// Abstract arithmetic is carried out on scalars. Any other operation on abstract operands takes
// them as `i32` or `f32`. Uniformity is not analysed: barriers are trusted to be well placed.
//
// Where GLSL would differ, the text keeps WGSL's meaning: variables start at zero, integer
// division and shifts are defined for all operands, conversions saturate, indices stay inside
// their arrays, and a discarded fragment still takes part in derivatives.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu::wgsl {

/// A failure starts with the line and the column.
Result<Program> analyze(std::string_view source);

/// A whole shader whose `main` runs `entry`, holding only what that reaches.
///
/// A driver may fold `x - x` to 0 and `0.0 - x` to `-x`, which infinities and NaNs do not allow.
/// With `keeps_inf_nan` the shader asks it to keep them, and the sign of zero, as WGSL computes.
///
/// `driver_words`, an `array<u32, 2>` in storage that starts at 0, mends two faults of drivers
/// that do not heed that request:
/// - They allow an invocation only so many rounds of loops, and silently end every loop after
///   that. The shader then sets the first word.
/// - They fold arithmetic with a constant 0 whatever the other operand holds: `x * 0.0` and
///   `x / 0.0` to 0, `x + 0.0` to `x`, `0.0 - x` to `-x`. So each float that the compiler could
///   know is taken through the second word, which it cannot.
std::string print_glsl(const Function& entry, const Variable* driver_words, bool keeps_inf_nan);

}  // namespace platform::gpu::wgsl
