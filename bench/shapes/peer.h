/* What the peers share: memory and fields of doubles that start on a cache line, the swap of the
   two fields that a step reads and writes, and the sum in order that they print. */

#ifndef SHAPES_PEER_H
#define SHAPES_PEER_H

#include <stdint.h>
#include <stdlib.h>

static inline void* aligned(size_t bytes) {
  void* start = aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (!start) exit(1);
  return start;
}

static inline double* grid(size_t values) { return aligned(values * sizeof(double)); }

static inline void swap(double** a, double** b) {
  double* held = *a;
  *a = *b;
  *b = held;
}

static inline double sum(const double* u, int64_t sites) {
  double total = 0;
  for (int64_t s = 0; s < sites; s++) total += u[s];
  return total;
}

#endif
