// Runs benchmarks whose work recurses as deeply as the program's, which does such work on a thread
// with a large stack.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/main.h"
#include "platform/os/thread.h"

namespace bench {

/// The whole of such a benchmark's `main`: the benchmarks that the command line picks, run on a
/// thread with the stack that the program gives its deep work.
inline int run_on_large_stack(int argc, char** argv) {
  start_as_the_program(argc, argv);
  return platform::os::run_on_large_stack("bench", [] {
    benchmark::RunSpecifiedBenchmarks();
    return 0;
  });
}

}  // namespace bench
