#include "platform/os/processor.h"

namespace platform::os {

int widest_vector_bits() {
#if defined(__x86_64__) || defined(__i386__)
  static const int bits = __builtin_cpu_supports("avx512f") ? 512
                          : __builtin_cpu_supports("avx")   ? 256
                                                            : 128;
  return bits;
#else
  return 128;
#endif
}

}  // namespace platform::os
