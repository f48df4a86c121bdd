/* Reductions as a newcomer writes them, by hand: `tallies NAME STEPS` takes so many steps and
   prints the document's answer. A sum that keeps its bits is folded in order on one thread; a
   largest value, a count or the first place of a largest value is reduced over OpenMP's threads,
   since its answer does not hang on the order; each update is then shared out over the threads. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static void overlap(long steps) {
  enum { n = 100000 };
  const double rate = 0.001;
  double *a = grid(n), *b = grid(n);
  for (int64_t i = 0; i < n; i++) a[i] = sin(0.001 * i), b[i] = cos(0.0013 * i);
  for (long step = 0; step < steps; step++) {
    double dot = 0.0;
    for (int64_t i = 0; i < n; i++) dot += a[i] * b[i];
    double o = dot / n;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      double was = a[i];
      a[i] = was - rate * o * b[i];
      b[i] = b[i] + rate * o * was;
    }
  }
  printf("%.17g\n", sum(a, n) + sum(b, n));
}

static void peak(long steps) {
  enum { n = 100000 };
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = 0.5 + 0.5 * sin(0.37 * i) * cos(0.011 * i);
  for (long step = 0; step < steps; step++) {
    int64_t top = 0;
    double highest = u[0];
#pragma omp parallel
    {
      int64_t best = -1;
      double value = -INFINITY;
#pragma omp for schedule(static) nowait
      for (int64_t i = 0; i < n; i++)
        if (u[i] > value) value = u[i], best = i;
#pragma omp critical
      if (best >= 0 && (value > highest || (value == highest && best < top)))
        highest = value, top = best;
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) u[i] = i == top ? 0.5 * u[i] : u[i] + 0.00001;
  }
  printf("%.17g\n", sum(u, n));
}

static void running(long steps) {
  enum { n = 100000 };
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = 2.0 + sin(0.37 * i) + 0.5 * cos(0.011 * i);
  for (long step = 0; step < steps; step++) {
    double count = 0.0, mean = 0.0, spread = 0.0;
    for (int64_t i = 0; i < n; i++) {
      double seen = count + 1.0, moved = mean + (u[i] - mean) / seen;
      spread = spread + (u[i] - mean) * (u[i] - moved);
      count = seen, mean = moved;
    }
    double scale = 1.0 / sqrt(spread / n);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) u[i] = 0.9 * u[i] + 0.1 * (u[i] - mean) * scale + 0.01;
  }
  printf("%.17g\n", sum(u, n));
}

static void halving(long steps) {
  enum { n = 100000 };
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = 0.5 + 0.5 * sin(0.37 * i) * cos(0.011 * i);
  double* drift = grid(n);
  for (int64_t i = 0; i < n; i++) drift[i] = 0.00001 * sin(0.5 * i);
  double low = 0.0, high = 1.0;
  for (long step = 0; step < steps; step++) {
    double middle = 0.5 * (low + high);
    int64_t below = 0;
#pragma omp parallel for schedule(static) reduction(+ : below)
    for (int64_t i = 0; i < n; i++) below += u[i] < middle;
    if (2 * below < n)
      low = middle, high = high + 0.001;
    else
      high = middle, low = low - 0.001;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) u[i] = u[i] + drift[i];
  }
  printf("%.17g\n", low + high + sum(u, n));
}

static void tally(long steps) {
  enum { n = 100000 };
  int64_t *k = aligned(n * sizeof(int64_t)), *next = aligned(n * sizeof(int64_t));
  for (int64_t i = 0; i < n; i++) k[i] = i * 37 % 101;
  int64_t held = 0;
  for (long step = 0; step < steps; step++) {
    int64_t top = k[0];
#pragma omp parallel for schedule(static) reduction(max : top)
    for (int64_t i = 0; i < n; i++) top = k[i] > top ? k[i] : top;
    int64_t at_top = 0;
#pragma omp parallel for schedule(static) reduction(+ : at_top)
    for (int64_t i = 0; i < n; i++) at_top += k[i] == top;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n - 1; i++)
      next[i] = k[i] == top ? 0 : (3 * k[i] + k[i + 1] + 1) % 1009;
    next[n - 1] = k[n - 1] == top ? 0 : (3 * k[n - 1] + k[0] + 1) % 1009;
    int64_t* swapped = k;
    k = next;
    next = swapped;
    held += at_top;
  }
  int64_t total = held;
  for (int64_t i = 0; i < n; i++) total += k[i];
  printf("%lld\n", (long long)total);
}

static inline int64_t hashed(int64_t a) { return (a * 1103515245 + 12345) % 2147483648; }

static void darts(long steps) {
  enum { n = 100000 };
  int64_t* hits = aligned(n * sizeof(int64_t));
  for (int64_t i = 0; i < n; i++) hits[i] = 0;
  for (long t = 0; t < steps; t++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      int64_t first = hashed(i * 7919 + t * 104729), second = hashed(first);
      double x = first / 2147483648.0, y = second / 2147483648.0;
      hits[i] += x * x + y * y < 1.0;
    }
  }
  int64_t total = 0;
  for (int64_t i = 0; i < n; i++) total += hits[i];
  printf("%lld\n", (long long)total);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "overlap"))
    overlap(steps);
  else if (!strcmp(argv[1], "peak"))
    peak(steps);
  else if (!strcmp(argv[1], "running"))
    running(steps);
  else if (!strcmp(argv[1], "halving"))
    halving(steps);
  else if (!strcmp(argv[1], "tally"))
    tally(steps);
  else if (!strcmp(argv[1], "darts"))
    darts(steps);
  else
    return 2;
  return 0;
}
