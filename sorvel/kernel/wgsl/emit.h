// Prints a kernel unit as a WGSL compute shader, in which a Real is an f32 and an Int an i32.
#pragma once

#include <string>

#include "base/result.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/wgsl/layout.h"

namespace sorvel::kernel::wgsl {

struct Module {
  std::string name;  ///< The unit's, which names the kernel in what is reported of it.
  std::string text;
  Layout layout;
};

/// The refusals of a request, which come before those of its lowering.
Result<> accept_step(spec::Realization realization);
Result<> accept_channel(spec::Realization realization);

/// The shader of an update's batch, for one workgroup. Both entries refuse a unit that states a
/// whole number beyond 32 bits.
Result<Module> emit_step(lower::Unit step);

/// The shader of a unit that answers a field, which it writes to the result buffer.
Result<Module> emit_channel(lower::Unit channel);

}  // namespace sorvel::kernel::wgsl
