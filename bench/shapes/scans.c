/* Scans that a step reads, written by hand: `scans NAME STEPS` takes so many steps and prints what
   the document's `main` does. A scan of Reals runs in order on one thread, since a sum in parts
   would change its bits; a scan of Ints is exact, so each thread takes its block's total, the
   totals are carried over in order and each block runs its own from what the blocks before it
   carry. The update that reads a scan is shared out by OpenMP. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

#ifdef _OPENMP
#include <omp.h>
#else
static int omp_get_max_threads(void) { return 1; }
static int omp_get_thread_num(void) { return 0; }
#endif

static void rod(double* u, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    u[i] = 0.5 + 0.5 * sin(0.0003 * (double)i * (double)i / n + 0.001 * (double)i);
}

/* A rod drawn toward the mean of the sites up to each of its own, by a prefix sum. */
static void prefix(long steps) {
  enum { n = 200000 };
  double *u = grid(n), *next = grid(n), *front = grid(n + 1);
  rod(u, n);
  for (long t = 0; t < steps; t++) {
    double s = 0.0;
    front[0] = s;
    for (int64_t i = 0; i < n; i++) front[i + 1] = s = s + u[i];
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) next[i] = 0.9 * u[i] + 0.1 * front[i + 1] / (double)(i + 1);
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* A rod drawn toward an exponential filter of itself from its left end, fed by a source. */
static void smoothing(long steps) {
  enum { n = 200000 };
  double *u = grid(n), *next = grid(n), *trail = grid(n + 1), *source = grid(n);
  rod(u, n);
  for (int64_t i = 0; i < n; i++) source[i] = 0.001 * sin(0.002 * (double)i);
  for (long t = 0; t < steps; t++) {
    double m = 0.0;
    trail[0] = m;
    for (int64_t i = 0; i < n; i++) trail[i + 1] = m = 0.95 * m + 0.05 * u[i];
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) next[i] = u[i] + 0.1 * (trail[i] - u[i]) + source[i];
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* Cells of three states, each turned by the running count of the states to its left. */
static void ranks(long steps) {
  enum { n = 200000 };
  int64_t *cell = ints(n), *next = ints(n);
  for (int64_t i = 0; i < n; i++) cell[i] = (i * i * 7 + i) % 3;
  int threads = omp_get_max_threads();
  int64_t* carried = ints(threads + 1);
  for (long t = 0; t < steps; t++) {
#pragma omp parallel num_threads(threads)
    {
      int me = omp_get_thread_num();
      int64_t begin = n * me / threads, end = n * (me + 1) / threads;
      int64_t c = 0;
      if (me < threads - 1)
        for (int64_t i = begin; i < end; i++) c += cell[i];
      carried[me + 1] = c;
#pragma omp barrier
#pragma omp single
      {
        carried[0] = 0;
        for (int k = 1; k <= threads; k++) carried[k] += carried[k - 1];
      }
      c = carried[me];
      for (int64_t i = begin; i < end; i++) {
        next[i] = (cell[i] + c + t) % 3;
        c += cell[i];
      }
    }
    swap_ints(&cell, &next);
  }
  printf("%ld\n", (long)total_of(cell, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "prefix"))
    prefix(steps);
  else if (!strcmp(argv[1], "smoothing"))
    smoothing(steps);
  else if (!strcmp(argv[1], "ranks"))
    ranks(steps);
  else
    return 2;
  return 0;
}
