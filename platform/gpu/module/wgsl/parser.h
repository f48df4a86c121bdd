// Reads a WGSL module, with the precedences and templates of the language.
#pragma once

#include <string_view>

#include "platform/gpu/module/wgsl/syntax.h"

namespace platform::gpu::wgsl::syntax {

Result<Module> parse(std::string_view source);

}  // namespace platform::gpu::wgsl::syntax
