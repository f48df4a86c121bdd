// Chooses among the overloads of an operator or function, and carries out constant arithmetic.
#pragma once

#include <string_view>
#include <vector>

#include "platform/gpu/module/wgsl/lexer.h"
#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu::wgsl {

/// Applies an operator or a builtin function.
Result<Term> operate(Position at, std::string_view name, std::vector<Term> arguments);

}  // namespace platform::gpu::wgsl
