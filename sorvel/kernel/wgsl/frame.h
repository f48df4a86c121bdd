// The part of a shader that surrounds a kernel's statements.
#pragma once

#include <string>
#include <string_view>

#include "sorvel/kernel/wgsl/layout.h"

namespace sorvel::kernel::wgsl {

/// The function variable of a register. That of a plane holds where in the heap the plane begins.
std::string register_name(const lower::Unit& unit, lower::Reg reg);

/// The whole module: bindings, helper functions, and the entry point with `body` after its locals.
std::string frame(const lower::Unit& unit, const Layout& layout, std::string_view body);

}  // namespace sorvel::kernel::wgsl
