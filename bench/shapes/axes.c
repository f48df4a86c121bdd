/* Reductions along one axis that a step reads, written by hand: `axes NAME STEPS` takes so many
   steps and prints what the document's `main` does. Each axis is summed in the order that its
   sites come, as the document's `sum` does; built with OpenMP, each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* A plate whose every row is drawn toward its own mean, weighed across the row by a profile. */
static void row_mean(long steps) {
  enum { n = 512 };
  double *u = grid(n * n), *next = grid(n * n), *profile = grid(n);
  for (int64_t j = 0; j < n; j++) profile[j] = 1.0 + 0.5 * sin(0.01 * (double)j);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      u[i * n + j] = 0.001 * (double)((i * i * 31 + j * j * 17 + i * j) % 1000);
  for (long t = 0; t < steps; t++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double* row = u + i * n;
      double total = 0.0;
      for (int64_t j = 0; j < n; j++) total += row[j];
      double mean = total / n;
      for (int64_t j = 0; j < n; j++) next[i * n + j] = 0.9 * row[j] + 0.1 * mean * profile[j];
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

/* A matrix times a vector, row by row, in a power iteration that scales it to unit length. */
static void power(long steps) {
  enum { n = 1000 };
  double *a = grid(n * n), *v = grid(n), *w = grid(n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      a[i * n + j] = 1.0 / (1.0 + (double)i + (double)j) + (i == j ? 0.5 : 0.0);
  for (int64_t i = 0; i < n; i++) v[i] = 1.0;
  for (long t = 0; t < steps; t++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double* row = a + i * n;
      double total = 0.0;
      for (int64_t j = 0; j < n; j++) total += row[j] * v[j];
      w[i] = total;
    }
    double squares = 0.0;
    for (int64_t i = 0; i < n; i++) squares += w[i] * w[i];
    double length = sqrt(squares);
    for (int64_t i = 0; i < n; i++) v[i] = w[i] / length;
  }
  printf("%.17g\n", sum(v, n));
}

/* A cube whose columns down its depth are summed to a plane, each site drawn toward its column's
   mean by a weight of its layer. A row of the plane takes its layers in turn, so that the inner
   loop runs along the row. */
static void depth(long steps) {
  enum { d = 32, n = 128 };
  double *c = grid(d * n * n), *next = grid(d * n * n), *plane = grid(n * n), *weight = grid(d);
  for (int64_t k = 0; k < d; k++) weight[k] = 1.0 + 0.01 * (double)k;
  for (int64_t k = 0; k < d; k++)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++)
        c[(k * n + i) * n + j] = 0.001 * (double)((k * 7 + i * i * 31 + j * j * 17 + i * j) % 1000);
  for (long t = 0; t < steps; t++) {
#pragma omp parallel
    {
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; i++) {
        double* row = plane + i * n;
        for (int64_t j = 0; j < n; j++) row[j] = 0.0;
        for (int64_t k = 0; k < d; k++) {
          const double* layer = c + (k * n + i) * n;
          for (int64_t j = 0; j < n; j++) row[j] += layer[j];
        }
        for (int64_t j = 0; j < n; j++) row[j] /= d;
      }
#pragma omp for schedule(static) collapse(2)
      for (int64_t k = 0; k < d; k++)
        for (int64_t i = 0; i < n; i++) {
          double weighed = 0.1 * weight[k];
          const double* from = c + (k * n + i) * n;
          double* to = next + (k * n + i) * n;
          for (int64_t j = 0; j < n; j++) to[j] = 0.9 * from[j] + weighed * plane[i * n + j];
        }
    }
    swap(&c, &next);
  }
  printf("%.17g\n", sum(c, d * n * n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "row_mean"))
    row_mean(steps);
  else if (!strcmp(argv[1], "power"))
    power(steps);
  else if (!strcmp(argv[1], "depth"))
    depth(steps);
  else
    return 2;
  return 0;
}
