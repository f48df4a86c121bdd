#include "base/depth.h"

#include "base/format.h"

namespace base {

constinit thread_local std::uintptr_t stack_floor = 0;

std::string too_deep(std::string_view what, std::size_t limit) {
  return format("{} is nested too deeply: the limit is {} levels", what, limit);
}

}  // namespace base
