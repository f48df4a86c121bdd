/* The stencils of shapes_bench, written by hand: `stencils NAME STEPS` takes so many steps and
   prints a sum over the state. The rim is copied apart, so that the inner loops hold only the
   stencil and vectorise; built with OpenMP, the outer loop of each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double *grid(size_t sites) {
  double *start = aligned_alloc(64, (sites * sizeof(double) + 63) / 64 * 64);
  if (!start) exit(1);
  return start;
}

static void swap(double **a, double **b) {
  double *held = *a;
  *a = *b;
  *b = held;
}

static void rod(long steps) {
  enum { n = 200000 };
  const double alpha = 0.25;
  double *u = grid(n), *next = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = i == n / 2 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    next[0] = u[0] + alpha * 0.0;
    next[n - 1] = u[n - 1] + alpha * 0.0;
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) next[i] = u[i] + alpha * (u[i - 1] + u[i + 1] - 2.0 * u[i]);
    swap(&u, &next);
  }
  double total = 0, most = u[0], least = u[0];
  for (int64_t i = 0; i < n; i++) {
    total += u[i];
    most = fmax(most, u[i]);
    least = fmin(least, u[i]);
  }
  printf("%.17g %.17g %.17g\n", total, most, least);
}

static void plate(long steps) {
  enum { n = 1024 };
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.05 * i) * cos(0.03 * j);
  /* The first update sows the plate, and counts as a step. */
  for (long step = 1; step < steps; step++) {
    memcpy(next, u, n * sizeof(double));
    memcpy(next + (n - 1) * n, u + (n - 1) * n, n * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *up = u + (i - 1) * n, *row = u + i * n, *down = u + (i + 1) * n;
      double *out = next + i * n;
      out[0] = row[0];
      out[n - 1] = row[n - 1];
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.2 * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
    }
    swap(&u, &next);
  }
  double total = 0;
  for (int64_t s = 0; s < n * n; s++) total += u[s];
  printf("%.17g\n", total);
}

static void block(long steps) {
  enum { n = 96 };
  const int64_t plane = n * n;
  double *u = grid(n * plane), *next = grid(n * plane);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      for (int64_t k = 0; k < n; k++)
        u[i * plane + j * n + k] = sin(0.1 * i) * cos(0.07 * j) * sin(0.05 * k + 0.3);
  for (long step = 0; step < steps; step++) {
    memcpy(next, u, plane * sizeof(double));
    memcpy(next + (n - 1) * plane, u + (n - 1) * plane, plane * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      memcpy(next + i * plane, u + i * plane, n * sizeof(double));
      memcpy(next + i * plane + (n - 1) * n, u + i * plane + (n - 1) * n, n * sizeof(double));
      for (int64_t j = 1; j < n - 1; j++) {
        const double *row = u + i * plane + j * n;
        double *out = next + i * plane + j * n;
        out[0] = row[0];
        out[n - 1] = row[n - 1];
        for (int64_t k = 1; k < n - 1; k++)
          out[k] = row[k] + 0.1 * (row[k - plane] + row[k + plane] + row[k - n] + row[k + n] +
                                   row[k - 1] + row[k + 1] - 6.0 * row[k]);
      }
    }
    swap(&u, &next);
  }
  double total = 0;
  for (int64_t s = 0; s < n * plane; s++) total += u[s];
  printf("%.17g\n", total);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "rod")) rod(steps);
  else if (!strcmp(argv[1], "plate")) plate(steps);
  else if (!strcmp(argv[1], "block")) block(steps);
  else return 2;
  return 0;
}
