/* The steps of shapes_bench whose updates watch several folds of one field beside its own step,
   written by hand: `moments NAME STEPS` takes so many steps and prints what the document's `main`
   prints. Each fold reads the field as the step found it, and all of them are taken in the loop
   that steps the field, each accumulator reduced over OpenMP's threads. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* A long rod cooled at both ends, its total and the spread of its heat about its mean. */
static void rod(long steps) {
  enum { n = 200000 };
  const double alpha = 0.3;
  double *u = calloc(n, sizeof(double)), *next = calloc(n, sizeof(double));
  double total = 0.0, spread = 0.0;
  for (int64_t i = 0; i < n; i++) u[i] = i > 90000 && i < 110000 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    double sum = 0.0, squares = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum, squares)
    for (int64_t i = 0; i < n; i++) {
      double left = i > 0 ? u[i - 1] : 0.0, right = i < n - 1 ? u[i + 1] : 0.0;
      next[i] = u[i] + alpha * (left + right - 2.0 * u[i]);
      sum += u[i];
      squares += u[i] * u[i];
    }
    total = sum;
    spread = squares / n - (sum / n) * (sum / n);
    swap(&u, &next);
  }
  printf("[%.17g, %.17g]\n", total, spread);
}

/* A plate of Int counters stirred on a torus, its total, largest and least counter. */
static void census(long steps) {
  enum { n = 400 };
  int64_t *cells = malloc(n * n * sizeof(int64_t)), *next = malloc(n * n * sizeof(int64_t));
  int64_t total = 0, most = 0, least = 0;
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) cells[i * n + j] = (i * 37 + j * 11) % 1000;
  for (long step = 0; step < steps; step++) {
    int64_t sum = 0, high = INT64_MIN, low = INT64_MAX;
#pragma omp parallel for schedule(static) reduction(+ : sum) reduction(max : high) \
    reduction(min : low)
    for (int64_t i = 0; i < n; i++) {
      const int64_t *row = cells + i * n, *below = cells + (i + 1 < n ? i + 1 : 0) * n;
      int64_t* out = next + i * n;
      for (int64_t j = 0; j < n; j++) {
        out[j] = (row[j] * 5 + below[j] + 3) % 1000;
        sum += row[j];
        high = row[j] > high ? row[j] : high;
        low = row[j] < low ? row[j] : low;
      }
    }
    total = sum, most = high, least = low;
    swap_ints(&cells, &next);
  }
  printf("[%lld, %lld, %lld]\n", (long long)total, (long long)most, (long long)least);
}

/* A plate held cold at its rim, its mean, hottest, coldest and variance. */
static void plate(long steps) {
  enum { n = 300 };
  double *u = calloc(n * n, sizeof(double)), *next = calloc(n * n, sizeof(double));
  double average = 0.0, hottest = 0.0, coldest = 0.0, variance = 0.0;
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      u[i * n + j] = labs(i - 100) < 20 && labs(j - 180) < 30 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    double sum = 0.0, squares = 0.0, most = u[0], least = u[0];
#pragma omp parallel for schedule(static) reduction(+ : sum, squares) reduction(max : most) \
    reduction(min : least)
    for (int64_t i = 0; i < n; i++) {
      const double* row = u + i * n;
      for (int64_t j = 0; j < n; j++) {
        sum += row[j];
        squares += row[j] * row[j];
        most = row[j] > most ? row[j] : most;
        least = row[j] < least ? row[j] : least;
      }
      double* out = next + i * n;
      if (i == 0 || i == n - 1) {
        for (int64_t j = 0; j < n; j++) out[j] = 0.0;
        continue;
      }
      const double *up = row - n, *down = row + n;
      out[0] = 0.0;
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.2 * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
      out[n - 1] = 0.0;
    }
    double mean = sum / (n * n);
    average = mean, hottest = most, coldest = least;
    variance = squares / (n * n) - mean * mean;
    swap(&u, &next);
  }
  printf("[%.17g, %.17g, %.17g, %.17g]\n", average, hottest, coldest, variance);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "rod"))
    rod(steps);
  else if (!strcmp(argv[1], "census"))
    census(steps);
  else if (!strcmp(argv[1], "plate"))
    plate(steps);
  else
    return 2;
  return 0;
}
