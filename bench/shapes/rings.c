/* Rings and rods written as a newcomer writes them, by hand: `rings NAME STEPS` takes so many
   steps and prints what the document's `main` does. The wrap is worked out apart from the middle
   of the ring, so that its loop reads plain offsets; built with OpenMP, each step is shared out. */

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

/* Walkers on a ring of cells, each a step left or right by a hash of the step and its index. */
static void walkers(long steps) {
  enum { cells = 1000, m = 200000 };
  int64_t *at = aligned(m * sizeof(int64_t)), *next = aligned(m * sizeof(int64_t));
  for (int64_t p = 0; p < m; p++) at[p] = p * 37 % cells;
  for (long t = 0; t < steps; t++) {
#pragma omp parallel for schedule(static)
    for (int64_t p = 0; p < m; p++) {
      int64_t hashed =
          (int64_t)(((uint64_t)(p * 7919 + t * 104729) * 1103515245u + 12345u) & 0x7fffffff);
      int64_t place = at[p] + ((hashed >> 16) & 1 ? -1 : 1);
      next[p] = place < 0 ? place + cells : place == cells ? 0 : place;
    }
    int64_t* held = at;
    at = next;
    next = held;
  }
  int64_t total = 0, near = 0;
  for (int64_t p = 0; p < m; p++) total += at[p], near += at[p] < 100;
  printf("[%ld, %ld]\n", (long)total, (long)near);
}

/* A running maximum seldom changes, so a branch that is taken rarely beats a chain of `max`. */
static inline double greatest(double a, double b) {
  if (b > a) return b;
  return a;
}

/* A rod drawn toward the running maximum from its left end. The maximum is a scan: each thread
   takes its block's greatest, the blocks' are carried over in order, and each block then runs its
   own from what the blocks before it carry; on one thread, the scan is one pass. */
static void crest(long steps) {
  enum { n = 200000 };
  double *u = grid(n), *next = grid(n);
  for (int64_t i = 0; i < n; i++)
    u[i] = 0.5 + 0.5 * sin(0.0003 * (double)(i * i) / n + 0.001 * (double)i);
  int threads = omp_get_max_threads();
  double* carried = grid(threads + 1);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel num_threads(threads)
    {
      int me = omp_get_thread_num();
      int64_t begin = n * me / threads, end = n * (me + 1) / threads;
      double m = 0.0;
      /* The last block's greatest carries into none. */
      if (me < threads - 1)
        for (int64_t i = begin; i < end; i++) m = greatest(m, u[i]);
      carried[me + 1] = m;
#pragma omp barrier
#pragma omp single
      {
        carried[0] = 0.0;
        for (int t = 1; t <= threads; t++) carried[t] = greatest(carried[t - 1], carried[t]);
      }
      m = carried[me];
      for (int64_t i = begin; i < end; i++) {
        next[i] = 0.999 * u[i] + 0.0005 * m;
        m = greatest(m, u[i]);
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* Steps sites `begin` to `end` of both Complex fields, whose real and imaginary parts are held
   apart so that the loop vectorises; `left` and `right` are the neighbours of the first and the
   last, which the ring's wrap may take from its other end. The planes never overlap. */
static inline void spinor_sites(const double* restrict ar, const double* restrict ai,
                                const double* restrict br, const double* restrict bi,
                                double* restrict nar, double* restrict nai, double* restrict nbr,
                                double* restrict nbi, int64_t begin, int64_t end, int64_t left,
                                int64_t right) {
  const double c00r = 0.1, c00i = 0.02, c01r = 0.0, c01i = 0.01;
  const double c10r = 0.0, c10i = -0.01, c11r = 0.1, c11i = -0.02;
#define SITE(i, l, r)                                                            \
  do {                                                                           \
    double lar = ar[l] - 2.0 * ar[i] + ar[r], lai = ai[l] - 2.0 * ai[i] + ai[r]; \
    double lbr = br[l] - 2.0 * br[i] + br[r], lbi = bi[l] - 2.0 * bi[i] + bi[r]; \
    nar[i] = ar[i] + (c00r * lar - c00i * lai) + (c01r * br[i] - c01i * bi[i]);  \
    nai[i] = ai[i] + (c00r * lai + c00i * lar) + (c01r * bi[i] + c01i * br[i]);  \
    nbr[i] = br[i] + (c11r * lbr - c11i * lbi) + (c10r * ar[i] - c10i * ai[i]);  \
    nbi[i] = bi[i] + (c11r * lbi + c11i * lbr) + (c10r * ai[i] + c10i * ar[i]);  \
  } while (0)
  SITE(begin, left, begin + 1);
  for (int64_t i = begin + 1; i < end - 1; i++) SITE(i, i - 1, i + 1);
  SITE(end - 1, end - 2, right);
#undef SITE
}

/* Two Complex fields on a ring that spread and turn into each other. */
static void spinor(long steps) {
  enum { n = 100000 };
  double *ar = grid(n), *ai = grid(n), *br = grid(n), *bi = grid(n);
  double *nar = grid(n), *nai = grid(n), *nbr = grid(n), *nbi = grid(n);
  for (int64_t i = 0; i < n; i++) {
    double d = (double)((i - 30000) * (i - 30000)), e = (double)((i - 70000) * (i - 70000));
    ar[i] = exp(-0.0001 * d), ai[i] = 0.0;
    br[i] = 0.0, bi[i] = 0.5 * exp(-0.0001 * e);
  }
  enum { block = 4096 };
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t begin = 0; begin < n; begin += block) {
      int64_t end = begin + block < n ? begin + block : n;
      spinor_sites(ar, ai, br, bi, nar, nai, nbr, nbi, begin, end, begin == 0 ? n - 1 : begin - 1,
                   end == n ? 0 : end);
    }
    swap(&ar, &nar);
    swap(&ai, &nai);
    swap(&br, &nbr);
    swap(&bi, &nbi);
  }
  double total = 0.0;
  for (int64_t i = 0; i < n; i++) total += ar[i] + ai[i] + br[i] + bi[i];
  printf("%.17g\n", total);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "walkers"))
    walkers(steps);
  else if (!strcmp(argv[1], "crest"))
    crest(steps);
  else if (!strcmp(argv[1], "spinor"))
    spinor(steps);
  else
    return 2;
  return 0;
}
