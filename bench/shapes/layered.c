/* Fields whose first axis is short beside the cores, written by hand: `layered NAME STEPS` takes
   so many steps and prints a sum over the state. The rim is copied apart, so that the inner loops
   hold only the stencil and vectorise; built with OpenMP, each step shares out the pairs of its
   first two axes, which are too few one by one to keep eight cores busy. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* Three colour planes, each blurred on its own torus. */
static void planes(long steps) {
  enum { count = 3, n = 384 };
  const int64_t plane = n * n;
  double *u = grid(count * plane), *next = grid(count * plane);
  for (int64_t c = 0; c < count; c++)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++)
        u[c * plane + i * n + j] = sin(0.05 * i + c) * cos(0.03 * j - 0.5 * c);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for collapse(2) schedule(static)
    for (int64_t c = 0; c < count; c++)
      for (int64_t i = 0; i < n; i++) {
        const double* row = u + c * plane + i * n;
        const double* up = u + c * plane + (i == 0 ? n - 1 : i - 1) * n;
        const double* down = u + c * plane + (i == n - 1 ? 0 : i + 1) * n;
        double* out = next + c * plane + i * n;
#define SITE(j, jm, jp) out[j] = 0.2 * (row[j] + up[j] + down[j] + row[jm] + row[jp])
        SITE(0, n - 1, 1);
        for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
        SITE(n - 1, n - 2, 0);
#undef SITE
      }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, count * plane));
}

/* Two plates of heat stacked in one field, each spreading at a rate of its own. */
static void stacked(long steps) {
  enum { count = 2, n = 512 };
  const int64_t plane = n * n;
  double *u = grid(count * plane), *next = grid(count * plane);
  for (int64_t l = 0; l < count; l++)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++) u[l * plane + i * n + j] = sin(0.05 * i + l) * cos(0.03 * j);
  for (long step = 0; step < steps; step++) {
    for (int64_t l = 0; l < count; l++) {
      memcpy(next + l * plane, u + l * plane, n * sizeof(double));
      memcpy(next + l * plane + (n - 1) * n, u + l * plane + (n - 1) * n, n * sizeof(double));
    }
#pragma omp parallel for collapse(2) schedule(static)
    for (int64_t l = 0; l < count; l++)
      for (int64_t i = 1; i < n - 1; i++) {
        const double rate = 0.1 + 0.1 * l;
        const double *row = u + l * plane + i * n, *up = row - n, *down = row + n;
        double* out = next + l * plane + i * n;
        out[0] = row[0];
        for (int64_t j = 1; j < n - 1; j++)
          out[j] = row[j] + rate * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
        out[n - 1] = row[n - 1];
      }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, count * plane));
}

/* Heat in a slab of six layers whose faces are held. */
static void slab(long steps) {
  enum { layers = 6, n = 128 };
  const int64_t plane = n * n;
  double *u = grid(layers * plane), *next = grid(layers * plane);
  for (int64_t l = 0; l < layers; l++)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++)
        u[l * plane + i * n + j] = sin(0.3 * l) * cos(0.05 * i) * sin(0.04 * j + 0.3);
  for (long step = 0; step < steps; step++) {
    memcpy(next, u, plane * sizeof(double));
    memcpy(next + (layers - 1) * plane, u + (layers - 1) * plane, plane * sizeof(double));
    for (int64_t l = 1; l < layers - 1; l++) {
      memcpy(next + l * plane, u + l * plane, n * sizeof(double));
      memcpy(next + l * plane + (n - 1) * n, u + l * plane + (n - 1) * n, n * sizeof(double));
    }
#pragma omp parallel for collapse(2) schedule(static)
    for (int64_t l = 1; l < layers - 1; l++)
      for (int64_t i = 1; i < n - 1; i++) {
        const double *row = u + l * plane + i * n, *up = row - n, *down = row + n;
        const double *below = row - plane, *above = row + plane;
        double* out = next + l * plane + i * n;
        out[0] = row[0];
        for (int64_t j = 1; j < n - 1; j++)
          out[j] = row[j] + 0.1 * (below[j] + above[j] + up[j] + down[j] + row[j - 1] + row[j + 1] -
                                   6.0 * row[j]);
        out[n - 1] = row[n - 1];
      }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, layers * plane));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "planes"))
    planes(steps);
  else if (!strcmp(argv[1], "stacked"))
    stacked(steps);
  else if (!strcmp(argv[1], "slab"))
    slab(steps);
  else
    return 2;
  return 0;
}
