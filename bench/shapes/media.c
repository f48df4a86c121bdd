/* Grids of other boxes written as a newcomer writes them, by hand: `media NAME STEPS` takes so
   many steps and prints what the document's `main` does. The faces, the rim and the wrap are
   worked out apart from the middle of each row, so that its loop reads plain offsets and
   vectorises; built with OpenMP, the outer loop of each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static inline int64_t before(int64_t i, int64_t size) { return i == 0 ? size - 1 : i - 1; }
static inline int64_t after(int64_t i, int64_t size) { return i == size - 1 ? 0 : i + 1; }

/* Heat in a cube whose two faces across the first axis are held at zero and whose other two axes
   wrap. */
static void slab_faces(long steps) {
  enum { n = 64 };
  double *u = grid(n * n * n), *next = grid(n * n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      for (int64_t k = 0; k < n; k++)
        u[(i * n + j) * n + k] = llabs(i - 20) + llabs(j - 32) + llabs(k - 40) < 12 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      double* out = next + i * n * n;
      if (i == 0 || i == n - 1) {
        memset(out, 0, n * n * sizeof(double));
        continue;
      }
      for (int64_t j = 0; j < n; j++) {
        const double *row = u + (i * n + j) * n, *up = row - n * n, *down = row + n * n;
        const double *left = u + (i * n + before(j, n)) * n, *right = u + (i * n + after(j, n)) * n;
        double* o = out + j * n;
#define SITE(k, km, kp) \
  o[k] = row[k] + 0.1 * (up[k] + down[k] + left[k] + right[k] + row[km] + row[kp] - 6.0 * row[k])
        SITE(0, n - 1, 1);
        for (int64_t k = 1; k < n - 1; k++) SITE(k, k - 1, k + 1);
        SITE(n - 1, n - 2, 0);
#undef SITE
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n * n));
}

/* A Jacobi solve of a plate held at zero on its rim, its source bumps about five charges. */
static void poisson(long steps) {
  enum { n = 256, charges = 5 };
  static const int64_t x[charges] = {40, 200, 128, 90, 220}, y[charges] = {60, 30, 128, 210, 200};
  static const double q[charges] = {1.0, -1.0, 2.0, -0.5, 0.75};
  double *u = grid(n * n), *next = grid(n * n), *source = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      double s = 0.0;
      for (int c = 0; c < charges; c++)
        s += q[c] * exp(-0.02 * (double)((i - x[c]) * (i - x[c]) + (j - y[c]) * (j - y[c])));
      source[i * n + j] = s;
      u[i * n + j] = 0.0;
    }
  memcpy(next, u, n * n * sizeof(double));
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *row = u + i * n, *up = row - n, *down = row + n, *s = source + i * n;
      double* o = next + i * n;
      for (int64_t j = 1; j < n - 1; j++)
        o[j] = 0.25 * (up[j] + down[j] + row[j - 1] + row[j + 1] + s[j]);
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

/* Three fields on a ring in one batch, the first each site's root of a cubic by Newton's method. */
static void settle(long steps) {
  enum { n = 50000 };
  double *a = grid(n), *b = grid(n), *c = grid(n);
  double *next_a = grid(n), *next_b = grid(n), *next_c = grid(n);
  for (int64_t i = 0; i < n; i++) {
    a[i] = 0.5 + 0.4 * sin(0.001 * (double)i);
    b[i] = 0.3 * cos(0.002 * (double)i);
    c[i] = 0.1 * sin(0.003 * (double)i + 1.0);
  }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 1024) nowait
      for (int64_t i = 0; i < n; i++) {
        double y = a[i], target = b[i] + c[i];
        for (int turn = 0; turn < 50 && fabs(y * y * y + y - target) > 1e-12; turn++)
          y = y - (y * y * y + y - target) / (3.0 * y * y + 1.0);
        next_a[i] = y;
      }
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; i++) {
        next_b[i] =
            b[i] + 0.2 * (b[before(i, n)] - 2.0 * b[i] + b[after(i, n)]) + 0.01 * (a[i] - b[i]);
        next_c[i] = 0.99 * c[i] + 0.01 * a[after(i, n)];
      }
    }
    swap(&a, &next_a);
    swap(&b, &next_b);
    swap(&c, &next_c);
  }
  printf("%.17g\n", sum(a, n) + sum(b, n) + sum(c, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "slab_faces"))
    slab_faces(steps);
  else if (!strcmp(argv[1], "poisson"))
    poisson(steps);
  else if (!strcmp(argv[1], "settle"))
    settle(steps);
  else
    return 2;
  return 0;
}
