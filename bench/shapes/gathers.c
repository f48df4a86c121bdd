/* Reads of a field at an index that each site works out, written by hand: `gathers NAME STEPS`
   takes so many steps and prints what the document's `main` does. A place that is never negative
   finds its cell by a conversion toward zero, which is its floor; built with OpenMP, each step is
   shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static inline double wrapped(double x, double n) { return x >= n ? x - n : x < 0.0 ? x + n : x; }

/* Tracers carried around a torus by a fixed flow read at the cell of each one's place. */
static void tracers(long steps) {
  enum { n = 256, m = 100000 };
  const double dt = 0.1;
  double *flow_x = grid(n * n), *flow_y = grid(n * n);
  double *px = grid(m), *py = grid(m), *nx = grid(m), *ny = grid(m);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      flow_x[i * n + j] = sin(6.283185307179586 * (double)j / n);
      flow_y[i * n + j] = cos(6.283185307179586 * (double)i / n);
    }
  for (int64_t p = 0; p < m; p++)
    px[p] = 0.5 + (double)(p * 37 % n), py[p] = 0.5 + (double)(p * 91 % n);
  for (long t = 0; t < steps; t++) {
#pragma omp parallel for schedule(static)
    for (int64_t p = 0; p < m; p++) {
      int64_t cell = (int64_t)px[p] * n + (int64_t)py[p];
      nx[p] = wrapped(px[p] + dt * flow_x[cell], n);
      ny[p] = wrapped(py[p] + dt * flow_y[cell], n);
    }
    swap(&px, &nx);
    swap(&py, &ny);
  }
  printf("%.17g\n", sum(px, m) + sum(py, m));
}

/* A rod mapped through a table, read between the two entries about each site's value. */
static void lookup(long steps) {
  enum { n = 200000, entries = 1025 };
  double *u = grid(n), *next = grid(n), *table = grid(entries);
  for (int64_t k = 0; k < entries; k++) table[k] = 0.5 + 0.45 * sin(0.01 * (double)k);
  for (int64_t i = 0; i < n; i++) u[i] = 0.5 + 0.49 * sin(0.001 * (double)i);
  for (long t = 0; t < steps; t++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      double x = 1024.0 * u[i];
      int64_t k = (int64_t)x;
      double f = x - (double)k;
      next[i] = (1.0 - f) * table[k] + f * table[k + 1];
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* Beads on a ring, each pushed by the slope of the cell that it stands on. A step of 256 beads
   is far shorter than a barrier of threads takes, so it runs on one. */
static void bead_list(long steps) {
  enum { n = 4096, count = 256 };
  double *slope = grid(n), *at = grid(count), *speed = grid(count);
  for (int64_t k = 0; k < n; k++) slope[k] = 0.001 * cos(0.0015339807878856412 * (double)k);
  for (int64_t k = 0; k < count; k++) at[k] = 16.0 * (double)k + 0.5, speed[k] = 0.0;
  for (long t = 0; t < steps; t++)
    for (int64_t k = 0; k < count; k++) {
      double pushed = speed[k] - slope[(int64_t)at[k]];
      at[k] = wrapped(at[k] + pushed, n);
      speed[k] = 0.999 * pushed;
    }
  double total = 0.0;
  for (int64_t k = 0; k < count; k++) total += at[k] + speed[k];
  printf("%.17g\n", total);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "tracers"))
    tracers(steps);
  else if (!strcmp(argv[1], "lookup"))
    lookup(steps);
  else if (!strcmp(argv[1], "bead_list"))
    bead_list(steps);
  else
    return 2;
  return 0;
}
