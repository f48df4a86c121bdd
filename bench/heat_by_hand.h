/* One step of the five-point heat stencil on an n by n plate whose rim is held, as one would write
   it by hand: the peer of both C benchmarks. */

#include <stdint.h>

/* Shares the passes of the loop that follows out over OpenMP's threads in contiguous blocks, where
   the peer is built with it, as cores_bench does. */
#ifdef _OPENMP
#define EACH_THREAD_A_BLOCK _Pragma("omp parallel for schedule(static)")
#else
#define EACH_THREAD_A_BLOCK
#endif

static void heat_by_hand(const double* restrict u, double* restrict next, int64_t n) {
  for (int64_t j = 0; j < n; j++) {
    next[j] = u[j];
    next[(n - 1) * n + j] = u[(n - 1) * n + j];
  }
  EACH_THREAD_A_BLOCK
  for (int64_t i = 1; i < n - 1; i++) {
    const double* row = u + i * n;
    next[i * n] = row[0];
    for (int64_t j = 1; j < n - 1; j++) {
      next[i * n + j] =
          row[j] + 0.2 * (row[j - n] + row[j + n] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
    }
    next[i * n + n - 1] = row[n - 1];
  }
}
