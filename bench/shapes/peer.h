/* What the peers share: memory and fields of doubles or Ints that start on a cache line, the swap
   of the two fields that a step reads and writes, and the sum in order that they print. */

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

/* The same for fields of Ints. */
static inline int64_t* ints(int64_t values) { return aligned(values * sizeof(int64_t)); }

static inline void swap_ints(int64_t** a, int64_t** b) {
  int64_t* held = *a;
  *a = *b;
  *b = held;
}

static inline int64_t total_of(const int64_t* u, int64_t sites) {
  int64_t total = 0;
  for (int64_t s = 0; s < sites; s++) total += u[s];
  return total;
}

#endif
