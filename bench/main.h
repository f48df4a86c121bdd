// The `main` of a benchmark program. It first sets the process up as `sorvel` does, so that the
// library meets the heap that it meets in the program: untuned, the C heap hands large arrays back
// to the system as they are freed, and each new one is faulted in page by page.
#pragma once

#include <benchmark/benchmark.h>

#include "platform/os/heap.h"

namespace bench {

/// Call it before any thread starts: it also reads which benchmarks the command line picks.
inline void start_as_the_program(int& argc, char** argv) {
  platform::os::tune_heap();
  benchmark::Initialize(&argc, argv);
}

/// The whole of an ordinary benchmark program's `main`.
inline int run_as_the_program(int argc, char** argv) {
  start_as_the_program(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

}  // namespace bench
