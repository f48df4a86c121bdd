/* Windows and short folds weighed by functions of their own offsets, written by hand: `weighed NAME
   STEPS` takes so many steps and prints a sum over the field. The weights are worked out once,
   before the first step, as the documents write them; the wrap at the ends is worked out apart, so
   that the loop over the middle reads plain offsets; built with OpenMP, the outer loop of each
   step is shared out. Each window is summed in the order of its offsets. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static inline int64_t wrapped(int64_t i, int64_t size) {
  return i < 0 ? i + size : i >= size ? i - size : i;
}

static double* ring(int64_t n) {
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = i % 97 < 13 ? 1.0 : 0.0;
  return u;
}

static void lorentz(long steps) {
  enum { n = 200000, radius = 4, side = 2 * radius + 1 };
  double weight[side];
  for (int64_t a = 0; a < side; a++)
    weight[a] = 1.0 / (1.0 + (double)((a - radius) * (a - radius)));
  double *u = ring(n), *next = grid(n);
  for (long step = 0; step < steps; step++) {
    for (int64_t i = 0; i < radius; i++) {
      double total = 0;
      for (int64_t a = 0; a < side; a++) total += weight[a] * u[wrapped(i + a - radius, n)];
      next[i] = total * 0.36;
      total = 0;
      for (int64_t a = 0; a < side; a++)
        total += weight[a] * u[wrapped(n - radius + i + a - radius, n)];
      next[n - radius + i] = total * 0.36;
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = radius; i < n - radius; i++) {
      double total = 0;
      for (int64_t a = 0; a < side; a++) total += weight[a] * u[i + a - radius];
      next[i] = total * 0.36;
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

static void inverse(long steps) {
  enum { m = 48, radius = 2, side = 2 * radius + 1 };
  double weight[side][side][side];
  for (int64_t a = 0; a < side; a++)
    for (int64_t b = 0; b < side; b++)
      for (int64_t c = 0; c < side; c++)
        weight[a][b][c] =
            1.0 / (1.0 + (double)((a - radius) * (a - radius)) +
                   (double)((b - radius) * (b - radius)) + (double)((c - radius) * (c - radius)));
  double *u = grid(m * m * m), *next = grid(m * m * m);
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j < m; j++)
      for (int64_t k = 0; k < m; k++) u[(i * m + j) * m + k] = (i * 7 + j * 5 + k * 3) % 11 < 4;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < m; i++) {
      for (int64_t j = 0; j < m; j++) {
        const double* rows[side][side];
        for (int64_t a = 0; a < side; a++)
          for (int64_t b = 0; b < side; b++)
            rows[a][b] = u + (wrapped(i + a - radius, m) * m + wrapped(j + b - radius, m)) * m;
        double* out = next + (i * m + j) * m;
        for (int64_t k = 0; k < m; k++) {
          if (k == radius) k = m - radius;
          double total = 0;
          for (int64_t a = 0; a < side; a++)
            for (int64_t b = 0; b < side; b++)
              for (int64_t c = 0; c < side; c++)
                total += weight[a][b][c] * rows[a][b][wrapped(k + c - radius, m)];
          out[k] = total * 0.043;
        }
        for (int64_t k = radius; k < m - radius; k++) {
          double total = 0;
          for (int64_t a = 0; a < side; a++)
            for (int64_t b = 0; b < side; b++)
              for (int64_t c = 0; c < side; c++)
                total += weight[a][b][c] * rows[a][b][k + c - radius];
          out[k] = total * 0.043;
        }
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, m * m * m));
}

static void waves(long steps) {
  enum { n = 200000, terms = 12 };
  double weight[terms];
  for (int64_t k = 0; k < terms; k++) weight[k] = 0.1 * cos(0.1 * (double)k);
  double *u = ring(n), *next = grid(n);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n - terms + 1; i++) {
      double total = 0;
      for (int64_t k = 0; k < terms; k++) total += weight[k] * u[i + k];
      next[i] = total;
    }
    for (int64_t i = n - terms + 1; i < n; i++) {
      double total = 0;
      for (int64_t k = 0; k < terms; k++) total += weight[k] * u[wrapped(i + k, n)];
      next[i] = total;
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "lorentz"))
    lorentz(steps);
  else if (!strcmp(argv[1], "inverse"))
    inverse(steps);
  else if (!strcmp(argv[1], "waves"))
    waves(steps);
  else
    return 2;
  return 0;
}
