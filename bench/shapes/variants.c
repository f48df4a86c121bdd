/* Stencils as a new user writes them, by hand: `variants NAME STEPS` takes so many steps and prints
   a sum over the state. Coefficients that vary along each axis are worked out once into tables, as
   one would; the rim is copied apart, so that the inner loops hold only the stencil and
   vectorise; built with OpenMP, the outer loop of each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static void anisotropic(long steps) {
  enum { n = 1024 };
  double *u = grid(n * n), *next = grid(n * n), across[n], along[n];
  for (int64_t i = 0; i < n; i++)
    across[i] = 0.1 + 0.05 * sin(0.01 * i), along[i] = 0.1 + 0.05 * cos(0.02 * i);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.05 * i) * cos(0.03 * j);
  for (long step = 0; step < steps; step++) {
    memcpy(next, u, n * sizeof(double));
    memcpy(next + (n - 1) * n, u + (n - 1) * n, n * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *up = u + (i - 1) * n, *row = u + i * n, *down = u + (i + 1) * n;
      double *out = next + i * n;
      const double k = across[i];
      out[0] = row[0], out[n - 1] = row[n - 1];
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + k * (up[j] + down[j] - 2.0 * row[j]) +
                 along[j] * (row[j - 1] + row[j + 1] - 2.0 * row[j]);
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

static void smoothed(long steps) {
  enum { n = 200000 };
  double *u = grid(n), *next = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = i % 97 < 13 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    next[0] = u[0], next[1] = u[1], next[n - 2] = u[n - 2], next[n - 1] = u[n - 1];
#pragma omp parallel for schedule(static)
    for (int64_t i = 2; i < n - 2; i++)
      next[i] = 0.2 * u[i - 2] + 0.2 * u[i - 1] + 0.2 * u[i] + 0.2 * u[i + 1] + 0.2 * u[i + 2];
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* The sites of one colour read only those of the other, so each turn moves them in place. */
static void checkerboard(long steps) {
  enum { n = 1024 };
  double *u = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.05 * i) * cos(0.03 * j);
  for (long step = 0; step < steps; step++) {
    const int64_t colour = step % 2;
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      double *row = u + i * n;
      for (int64_t j = 1 + ((i + 1 + colour) & 1); j < n - 1; j += 2)
        row[j] = 0.25 * (row[j - n] + row[j + n] + row[j - 1] + row[j + 1]);
    }
  }
  printf("%.17g\n", sum(u, n * n));
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "anisotropic"))
    anisotropic(steps);
  else if (!strcmp(argv[1], "smoothed"))
    smoothed(steps);
  else if (!strcmp(argv[1], "checkerboard"))
    checkerboard(steps);
  else
    return 2;
  return 0;
}
