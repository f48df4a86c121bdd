#include "base/result.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void unreachable(std::string_view why) {
  std::fprintf(stderr, "internal error: entered unreachable code: %.*s\n",
               static_cast<int>(why.size()), why.data());
  std::abort();
}

}  // namespace base
